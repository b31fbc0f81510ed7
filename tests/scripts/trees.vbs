' Heap and Heap2 (with HeapNode and HeapNode2) from VBScript: variables passed by reference,
' priority order and ties, errors a script sees, node members, the shape after deletions, and
' element lifetimes. The cases the two trees share run once for each ProgID.
' Runs after prelude.vbs; prints only FAIL lines and the closing "DONE: N passed, M failed".

Dim Log

' Checks the error left by the statement before it and that the tree still counts `count`
' entries, then clears the error.
Sub CheckErr(h, number, count, name)
  Dim got, source, help
  got = Err.Number : source = Err.Source : help = Err.HelpFile & "|" & Err.HelpContext
  Err.Clear
  Check got = number, name & ": Err.Number " & got & ", expected " & number
  If number = 91 Then Check source = "Tarvenix" And help = "|0", name & ": Err.Source " & source & ", help " & help
  Check h.Count = count, name & ": Count " & h.Count & " afterwards, expected " & count
End Sub

' An element that records its own release in Log.
Class Probe
  Public Name
  Private Sub Class_Terminate
    Log = Log & Name & " "
  End Sub
End Class

Function NewProbe(name)
  Set NewProbe = New Probe
  NewProbe.Name = name
End Function

' The tree below n as text: a leaf is its value, an inner node "value(left,right)", a missing child "-".
Function Shape(n)
  If n Is Nothing Then
    Shape = "-"
  ElseIf n.LeftChild Is Nothing And n.RightChild Is Nothing Then
    Shape = CStr(n.Value)
  Else
    Shape = CStr(n.Value) & "(" & Shape(n.LeftChild) & "," & Shape(n.RightChild) & ")"
  End If
End Function

' True when every node below n names its holder as ParentNode (Heap only).
Function ParentsLinked(n)
  ParentsLinked = True
  Dim c
  For Each c In Array(n.LeftChild, n.RightChild)
    If Not c Is Nothing Then
      If Not c.ParentNode Is n Then ParentsLinked = False
      If Not ParentsLinked(c) Then ParentsLinked = False
    End If
  Next
End Function

' 50 (30 (20, 40), 70 (60, 80)); each element a Probe named by its value, each key "k" & value.
Function BuildExample(pid)
  Dim h, v, e
  Set h = CreateObject(pid)
  For Each v In Array(50, 30, 70, 20, 40, 60, 80)
    Set e = NewProbe(CStr(v))
    h.Add e, v, "k" & v
  Next
  Set BuildExample = h
End Function

' What Heap and Heap2 share. nodePid is the tree's node class, otherNodePid the other tree's.
Sub TreeCases(pid, nodePid, otherNodePid)
  Dim h, a, b, n, r, v, k, lr, fv, d, i, cases, keys, values, order

  ' --- Add takes variables by reference and writes none of them back; it returns Nothing.
  Set h = CreateObject(pid)
  Set a = NewProbe("a")
  v = CInt(5) : k = "five"
  Set r = h.Add(a, v, k)
  Check r Is Nothing, pid & ": Add returns Nothing"
  Check VarType(v) = vbInteger And v = 5 And VarType(k) = vbString And k = "five", _
        pid & ": Add leaves an Integer Value variable and the key variable as they were"
  v = 2.5 : k = "low"
  Set r = h.Add(a, v, k)
  Check r Is Nothing, pid & ": the second Add returns Nothing too"
  Check VarType(v) = vbDouble And v = 2.5 And k = "low", pid & ": Add leaves a Double Value variable as it was"
  Check h.Count = 2 And h.TopNode.ItemKey = "five" And h.TopNode.LeftChild.ItemKey = "low" _
        And h.TopNode.LeftChild.Item Is a, pid & ": both entries are in place"

  ' --- FindFreeSpace writes 0 or 1 into the LeftOrRight variable, whatever it held, and nothing else.
  ' Each row: Value, what lr holds before, the key of the node returned, lr afterwards.
  cases = Array( _
    Array(7, Empty, "five", 1), _
    Array(3, "7", "low", 1), _
    Array(1, CInt(9), "low", 0), _
    Array(5, CLng(1), "low", 1), _
    Array(2.5, "0", "low", 0))
  For i = 0 To UBound(cases)
    fv = cases(i)(0) : lr = cases(i)(1)
    Set n = h.FindFreeSpace(fv, lr)
    Check n.ItemKey = cases(i)(2), pid & ": FindFreeSpace(" & fv & ") returns " & cases(i)(2) & ", not " & n.ItemKey
    Check VarType(lr) = vbLong And lr = cases(i)(3), pid & ": FindFreeSpace(" & fv & ") writes lr " & cases(i)(3)
    Check VarType(fv) = VarType(cases(i)(0)) And fv = cases(i)(0), pid & ": FindFreeSpace leaves its Value variable"
  Next
  Check h.Count = 2 And h.TopNode.RightChild Is Nothing And h.TopNode.LeftChild.LeftChild Is Nothing _
        And h.TopNode.LeftChild.RightChild Is Nothing, pid & ": FindFreeSpace links nothing"

  ' --- Delete(ItemKey, Value) answers with a Boolean.
  d = h.Delete("FIVE", 5)
  Check VarType(d) = vbBoolean And d = False, pid & ": Delete with the key in other letter case is False"
  d = h.Delete("five", 2.5)
  Check VarType(d) = vbBoolean And d = False, pid & ": Delete with another entry's Value is False"
  Check h.Count = 2, pid & ": the failed Deletes remove nothing"
  d = h.Delete("five", 5)
  Check VarType(d) = vbBoolean And d = True, pid & ": Delete of an entry is True"
  Check h.Count = 1 And h.TopNode.ItemKey = "low", pid & ": Delete removed it"

  ' --- Priority order: repeatedly the leftmost entry, deleted by its key and Value, comes out
  ' ascending; of equal smallest values the leftmost is the one added last (e7, e5, e3 share 4).
  Set h = CreateObject(pid)
  Check h.GetLeftMostElement Is Nothing, pid & ": a new tree has no leftmost element"
  values = Array(5, -2.5, 8, 4, 0, 4, 1E+30, 4, -1E+30, 3)
  For i = 0 To UBound(values)
    Set a = NewProbe("e" & i)
    h.Add a, values(i), "e" & i
  Next
  order = ""
  Do
    Set n = h.GetLeftMostElement
    If n Is Nothing Then Exit Do
    order = order & n.ItemKey & "=" & n.Item.Name & " "
    If Not h.Delete(n.ItemKey, n.Value) Then order = order & "(not deleted) " : Exit Do
  Loop
  Check order = "e8=e8 e1=e1 e4=e4 e9=e9 e7=e7 e5=e5 e3=e3 e0=e0 e2=e2 e6=e6 ", pid & ": drain order " & order
  Check h.Count = 0 And h.TopNode Is Nothing, pid & ": the drained tree is empty"

  ' --- Errors: the exact Err.Number, and nothing changed.
  On Error Resume Next
  Set h = CreateObject(pid)
  lr = CInt(7)
  Set n = h.FindFreeSpace(1, lr)
  CheckErr h, 91, 0, pid & ": FindFreeSpace on an empty tree"
  Check VarType(lr) = vbInteger And lr = 7, pid & ": the failed FindFreeSpace does not write lr"
  Set n = h.FindInHeap(1, "a")
  CheckErr h, 91, 0, pid & ": FindInHeap on an empty tree"
  d = h.Delete("a", 1)
  CheckErr h, 91, 0, pid & ": Delete on an empty tree"
  Check h.TopNode Is Nothing, pid & ": the empty tree stays empty"

  Set a = NewProbe("a")
  h.Add a, 5, "a"
  h.Add a, "abc", "k"
  CheckErr h, 13, 1, pid & ": a Value that is not a number"
  h.Add a, 1E+300, "k"
  CheckErr h, 6, 1, pid & ": a Value beyond the float range"
  h.Add a, 5
  CheckErr h, 449, 1, pid & ": Add without its key"
  Set n = h.FindInHeap(5)
  CheckErr h, 449, 1, pid & ": FindInHeap without its key"
  d = h.Delete("a")
  CheckErr h, 449, 1, pid & ": Delete without its Value"
  h.Add a, 5, "k", 1
  CheckErr h, 450, 1, pid & ": Add with an extra argument"
  d = h.Delete("a", 5, 1)
  CheckErr h, 450, 1, pid & ": Delete with an extra argument"
  Set h.TopNode = CreateObject("Scripting.Dictionary")
  CheckErr h, 13, 1, pid & ": a Dictionary as TopNode"
  Set h.TopNode = CreateObject(otherNodePid)
  CheckErr h, 13, 1, pid & ": the other tree's node as TopNode"
  Set h.Count = a
  CheckErr h, 438, 1, pid & ": Set on Count"
  Check h.TopNode.ItemKey = "a" And h.TopNode.Item Is a And h.TopNode.LeftChild Is Nothing _
        And h.TopNode.RightChild Is Nothing, pid & ": no bad call changed the tree"
  On Error GoTo 0

  ' --- A node made by the script serves as TopNode; walks and Add go through it.
  Set n = CreateObject(nodePid)
  n.Value = 5 : n.ItemKey = "mine"
  Set h = CreateObject(pid)
  Set h.TopNode = n
  h.Count = 1
  h.Add a, 7, "seven"
  Check h.FindInHeap(5, "mine") Is n, pid & ": FindInHeap finds the script's node"
  Check n.RightChild.ItemKey = "seven" And h.Count = 2, pid & ": Add hangs the new entry below it"

  ' --- Deleting 50 promotes its left child and re-hangs the displaced 40; deleting 70 next
  ' promotes its right child. A deleted element not held elsewhere goes at once.
  Set h = BuildExample(pid)
  Check Shape(h.TopNode) = "50(30(20,40),70(60,80))", pid & ": example shape " & Shape(h.TopNode)
  Log = ""
  Check h.Delete("k50", 50), pid & ": Delete 50"
  Check Shape(h.TopNode) = "30(20,70(60(40,-),80))" And h.Count = 6, _
        pid & ": after deleting 50: " & Shape(h.TopNode) & ", Count " & h.Count
  Check h.Delete("k70", 70), pid & ": Delete 70"
  Check Shape(h.TopNode) = "30(20,80(60(40,-),-))" And h.Count = 5, _
        pid & ": after deleting 70: " & Shape(h.TopNode) & ", Count " & h.Count
  Check Log = "50 70 ", pid & ": the deleted elements are released (" & Log & ")"

  ' --- Lifetimes: releasing the tree releases every element it alone holds, children before
  ' their parent.
  Set h = BuildExample(pid)
  Log = ""
  Set h = Nothing
  If pid = "Tarvenix.Heap" Then
    Check Log = "20 40 30 60 80 70 50 ", pid & ": release order (" & Log & ")"
  Else
    Check Log = "20 40 60 80 30 70 50 ", pid & ": release order (" & Log & ")"
  End If

  ' A node the script holds survives the tree without its children but with its element.
  Set h = BuildExample(pid)
  Set n = h.FindInHeap(30, "k30")
  Log = ""
  Set h = Nothing
  Check n.LeftChild Is Nothing And n.RightChild Is Nothing, pid & ": the held node has lost its children"
  Check n.Item.Name = "30" And n.ItemKey = "k30" And n.Value = 30, pid & ": the held node keeps its entry"
  If pid = "Tarvenix.Heap" Then
    ' The teardown leaves a node's own ParentNode, so the held node keeps 50 alive too.
    Check Log = "20 40 60 80 70 ", pid & ": released with 30 held (" & Log & ")"
    Check n.ParentNode.Item.Name = "50" And n.ParentNode.LeftChild Is Nothing, _
          pid & ": the held node's parent stays, unlinked"
  Else
    Check Log = "20 40 60 80 70 50 ", pid & ": released with 30 held (" & Log & ")"
  End If
  Set n = Nothing
  Check InStr(Log, "30 ") > 0 And InStr(Log, "50 ") > 0 And Len(Log) = 21, _
        pid & ": letting the node go releases the rest (" & Log & ")"
End Sub

' The members of a node made by CreateObject.
Sub NodeCases(nodePid, otherNodePid, hasParent)
  Dim n, l, r, a, x
  Set n = CreateObject(nodePid)
  Check n.Value = 0 And VarType(n.ItemKey) = vbString And n.ItemKey = "" And n.Item Is Nothing _
        And n.LeftChild Is Nothing And n.RightChild Is Nothing, nodePid & ": a new node is empty"
  n.Value = 0.1
  Check VarType(n.Value) = vbSingle And n.Value = CSng(0.1), nodePid & ": Value holds a 32-bit float"
  n.ItemKey = "key"
  Set a = NewProbe("a")
  Set n.Item = a
  Set l = CreateObject(nodePid)
  Set r = CreateObject(nodePid)
  Set n.LeftChild = l
  Set n.RightChild = r
  Check n.ItemKey = "key" And n.Item Is a And n.LeftChild Is l And n.RightChild Is r, _
        nodePid & ": members read back what was stored"
  Set n.LeftChild = Nothing
  Set n.Item = Nothing
  Check n.LeftChild Is Nothing And n.Item Is Nothing And n.RightChild Is r, nodePid & ": Set ... = Nothing clears a member"

  On Error Resume Next
  Set n.LeftChild = CreateObject(otherNodePid)
  Check Err.Number = 13 And n.LeftChild Is Nothing, nodePid & ": the other tree's node as a child: Err.Number " & Err.Number
  Err.Clear
  If hasParent Then
    Set n.ParentNode = r
    Check Err.Number = 0 And n.ParentNode Is r, nodePid & ": ParentNode reads back what was stored"
  Else
    Set x = n.ParentNode
    Check Err.Number = 438, nodePid & ": reading ParentNode: Err.Number " & Err.Number
    Err.Clear
    Set n.ParentNode = r
    Check Err.Number = 438, nodePid & ": setting ParentNode: Err.Number " & Err.Number
  End If
  Err.Clear
  On Error GoTo 0
End Sub

TreeCases "Tarvenix.Heap", "Tarvenix.HeapNode", "Tarvenix.HeapNode2"
TreeCases "Tarvenix.Heap2", "Tarvenix.HeapNode2", "Tarvenix.HeapNode"
NodeCases "Tarvenix.HeapNode", "Tarvenix.HeapNode2", True
NodeCases "Tarvenix.HeapNode2", "Tarvenix.HeapNode", False

' --- Heap only: parent links after the deletions, and DestroyHeap.
Dim h, d
Set h = BuildExample("Tarvenix.Heap")
h.Delete "k50", 50
h.Delete "k70", 70
Check h.TopNode.ParentNode Is Nothing And ParentsLinked(h.TopNode), "Heap: parent links follow the deletions"

Set h = BuildExample("Tarvenix.Heap")
Log = ""
d = h.DestroyHeap
Check VarType(d) = vbBoolean And d = False, "Heap: DestroyHeap returns False"
Check Log = "20 40 30 60 80 70 50 ", "Heap: DestroyHeap releases bottom-up, left first (" & Log & ")"
Check h.Count = 0 And h.TopNode Is Nothing, "Heap: DestroyHeap empties the tree"
h.Add NewProbe("again"), 1, "again"
Check h.Count = 1 And h.TopNode.ItemKey = "again", "Heap: an Add after DestroyHeap starts a new tree"

Finish
