' Bad input from VBScript on all eight classes: every parameter kind given a value of the wrong type,
' numbers beyond the 32-bit and the float range, missing and extra arguments, a Let where only Set
' exists and the reverse, unknown members, and the null-reference failures of the containers.
' Each row must raise the error a script author expects and leave every object, and every variable
' passed by reference, as it was. Then the values VBScript coerces by its own rules (Empty as 0, ""
' or Nothing; Null as Nothing) are taken as such.
' Runs after prelude.vbs; prints only FAIL lines and the closing "DONE: N passed, M failed".

Dim group, baseline

Class Probe
  Public Name
End Class

Function NewProbe(name)
  Set NewProbe = New Probe
  NewProbe.Name = name
End Function

' --- The objects the rows work on, each holding something a failed call could disturb.
Dim a, b, d, x
Set a = NewProbe("a") : Set b = NewProbe("b")
Set d = CreateObject("Scripting.Dictionary")

Dim s, qu, q, it, it2, h, h2, top, top2, n, nl, n2, nl2
Set s = CreateObject("Tarvenix.Stack") : s.Push a
Set qu = CreateObject("Tarvenix.Queue") : qu.Add a
Set q = CreateObject("Tarvenix.QueueDBL") : q.Add a, 0 : q.Add b, 0
Set it = CreateObject("Tarvenix.QueueDBLItem") : Set it2 = CreateObject("Tarvenix.QueueDBLItem")
Set it.Data = a : Set it.NextElement = it2
Set h = CreateObject("Tarvenix.Heap") : h.Add a, 1, "k" : h.Add b, 2, "m"
Set top = h.TopNode
Set h2 = CreateObject("Tarvenix.Heap2") : h2.Add a, 1, "k" : h2.Add b, 2, "m"
Set top2 = h2.TopNode
Set n = CreateObject("Tarvenix.HeapNode") : Set nl = CreateObject("Tarvenix.HeapNode")
n.Value = 2.5 : n.ItemKey = "key" : Set n.Item = a : Set n.LeftChild = nl
Set n2 = CreateObject("Tarvenix.HeapNode2") : Set nl2 = CreateObject("Tarvenix.HeapNode2")
n2.Value = 2.5 : n2.ItemKey = "key" : Set n2.Item = a : Set n2.LeftChild = nl2

' Containers in the states where the library reports a null reference: empty trees, and Counts
' written by the client that no links back.
Dim he, he2, qw, hw, sw
Set he = CreateObject("Tarvenix.Heap") : Set he2 = CreateObject("Tarvenix.Heap2")
Set qw = CreateObject("Tarvenix.QueueDBL") : qw.Count = 2
Set hw = CreateObject("Tarvenix.Heap") : hw.Count = 3
Set sw = CreateObject("Tarvenix.Stack") : sw.Count = 1

' Variables handed to by-reference parameters: a failed call must not write to them. LeftOrRight
' is only written, whatever it held, so lr holds a value FindFreeSpace never writes.
Dim sv, bigv, hugev, nv, arrv, lr
sv = "abc" : bigv = 1E+10 : hugev = 1E+300 : nv = Null : arrv = Array(1, 2) : lr = 7

Function Describe(node)
  Describe = node.Value & "/" & node.ItemKey & "/" & node.Item.Name
End Function

' Everything a row could change, as one line.
Function Snapshot
  On Error Resume Next
  Snapshot = "Stack " & s.Count & "; Queue " & qu.Count & _
    "; QueueDBL " & q.Count & " " & q.FirstElement.Name & " " & q.LastElement.Name & _
    "; QueueDBLItem " & it.Data.Name & " " & (it.NextElement Is it2) & " " & (it.PrevElement Is Nothing) & _
    "; Heap " & h.Count & " " & (h.TopNode Is top) & " " & Describe(top) & " " & (top.LeftChild Is Nothing) & _
    " " & Describe(top.RightChild) & _
    "; Heap2 " & h2.Count & " " & (h2.TopNode Is top2) & " " & Describe(top2) & " " & Describe(top2.RightChild) & _
    "; HeapNode " & Describe(n) & " " & (n.LeftChild Is nl) & " " & (n.RightChild Is Nothing) & _
    " " & (n.ParentNode Is Nothing) & _
    "; HeapNode2 " & Describe(n2) & " " & (n2.LeftChild Is nl2) & " " & (n2.RightChild Is Nothing) & _
    "; written " & qw.Count & " " & hw.Count & " " & sw.Count & " " & he.Count & " " & he2.Count & _
    " " & (he.TopNode Is Nothing) & " " & (he2.TopNode Is Nothing) & _
    "; variables " & VarType(sv) & ":" & sv & " " & VarType(bigv) & ":" & bigv & " " & VarType(hugev) & ":" & hugev & _
    " " & VarType(nv) & " " & VarType(arrv) & ":" & UBound(arrv) & arrv(0) & arrv(1) & " " & VarType(lr) & ":" & lr
  If Err.Number <> 0 Then Snapshot = Snapshot & " [error " & Err.Number & " reading the state]"
End Function

' The parts of two snapshots that differ, as "was -> now".
Function Difference(was, now)
  Dim w, n, i
  w = Split(was, "; ") : n = Split(now, "; ")
  Difference = ""
  For i = 0 To UBound(w)
    If i > UBound(n) Then
      Difference = Difference & " [" & w(i) & " -> missing]"
    ElseIf w(i) <> n(i) Then
      Difference = Difference & " [" & w(i) & " -> " & n(i) & "]"
    End If
  Next
End Function

' Checks the error the row before it raised, and that nothing changed. A change is reported once:
' the changed state is the one the next rows are held to.
Sub Expect(number, label)
  Dim got, description, now
  got = Err.Number : description = Err.Description
  Err.Clear
  Check got = number, group & ": " & label & ": Err.Number " & got & " (" & description & "), expected " & number
  now = Snapshot()
  Check now = baseline, group & ": " & label & ": changed" & Difference(baseline, now)
  baseline = now
End Sub

baseline = Snapshot()
Check InStr(baseline, "[error") = 0, "the state reads back: " & baseline

' --- Rows: the statement, then the Err.Number it must raise.
Sub StackRows
  group = "Stack"
  On Error Resume Next
  s.Push                     : Expect 449, "Push without its argument"
  s.Push a, b                : Expect 450, "Push with an extra argument"
  Set x = s.Pop(1)           : Expect 450, "Pop with an argument"
  s.Push "abc"               : Expect 13, "a string as the element"
  s.Push 5                   : Expect 13, "a number as the element"
  s.Push Array(1)            : Expect 13, "an array as the element"
  s.Push arrv                : Expect 13, "an array variable as the element"
  s.Count = "abc"            : Expect 13, "Count := a string that is not a number"
  s.Count = Null             : Expect 13, "Count := Null"
  s.Count = Array(1)         : Expect 13, "Count := an array"
  s.Count = d                : Expect 13, "Count := an object"
  s.Count = 2147483648       : Expect 6, "Count := 2^31"
  s.Count = -3000000000      : Expect 6, "Count := -3E9"
  s.Count = 2147483647.5     : Expect 6, "Count := a value that rounds beyond 32 bits"
  Set s.Count = a            : Expect 438, "Set on Count"
  s.Count(1) = 1             : Expect 450, "Count with an index"
  s.Add a                    : Expect 438, "an unknown member (Add)"
  x = s.Nope                 : Expect 438, "an unknown property"
  Set x = sw.Pop             : Expect 9, "Pop on a written Count with no elements"
End Sub

Sub QueueRows
  group = "Queue"
  On Error Resume Next
  qu.Add                     : Expect 449, "Add without its argument"
  qu.Add a, b                : Expect 450, "Add with an extra argument"
  Set x = qu.Retrieve(1)     : Expect 450, "Retrieve with an argument"
  qu.Add "abc"               : Expect 13, "a string as the element"
  qu.Add 5                   : Expect 13, "a number as the element"
  qu.Add Array(1)            : Expect 13, "an array as the element"
  qu.Count = 5               : Expect 438, "Count is read-only"
  Set qu.Count = a           : Expect 438, "Set on Count"
  qu.Remove                  : Expect 438, "an unknown member (Remove)"
End Sub

Sub QueueDBLRows
  group = "QueueDBL"
  On Error Resume Next
  q.Add                      : Expect 449, "Add without its arguments"
  q.Add , 1                  : Expect 449, "Add with the element left out"
  q.Add a, 1, 2              : Expect 450, "Add with an extra argument"
  q.Remove 1, 2              : Expect 450, "Remove with an extra argument"
  Set x = q.FirstElement(1)  : Expect 450, "FirstElement with an argument"
  q.Add "abc"                : Expect 13, "a string as the element"
  q.Add Array(1)             : Expect 13, "an array as the element"
  q.Add a, "abc"             : Expect 13, "a flag string that is not a number"
  q.Add a, sv                : Expect 13, "a flag variable holding such a string"
  q.Add a, Null              : Expect 13, "a Null flag"
  q.Add a, nv                : Expect 13, "a flag variable holding Null"
  q.Add a, Array(1)          : Expect 13, "an array flag"
  q.Add a, d                 : Expect 13, "an object flag"
  q.Add a, 99999999999       : Expect 6, "a flag beyond 32 bits"
  q.Add a, bigv              : Expect 6, "a flag variable beyond 32 bits"
  q.Remove "abc"             : Expect 13, "Remove: a flag string that is not a number"
  q.Remove nv                : Expect 13, "Remove: a Null flag"
  q.Remove arrv              : Expect 13, "Remove: an array flag"
  q.Remove -3000000000       : Expect 6, "Remove: a flag beyond 32 bits"
  q.Count = "zz"             : Expect 13, "Count := a string that is not a number"
  q.Count = 1E+10            : Expect 6, "Count := 1E+10"
  Set q.Count = a            : Expect 438, "Set on Count"
  q.FirstElement = a         : Expect 438, "FirstElement is read-only"
  Set q.LastElement = a      : Expect 438, "Set on the read-only LastElement"
  q.Frobnicate               : Expect 438, "an unknown member"
  qw.Remove                  : Expect 91, "Remove on a written Count with no links"
  Set x = qw.LastElement     : Expect 91, "LastElement on a written Count with no links"
End Sub

Sub QueueDBLItemRows
  group = "QueueDBLItem"
  On Error Resume Next
  it.Data = 5                : Expect 438, "Data := a number (Data has only Set)"
  it.Data = "abc"            : Expect 438, "Data := a string"
  it.NextElement = 5         : Expect 438, "NextElement := a number"
  Set it.NextElement = d     : Expect 13, "a Dictionary as NextElement"
  Set it.PrevElement = d     : Expect 13, "a Dictionary as PrevElement"
  Set it.NextElement = n     : Expect 13, "a HeapNode as NextElement"
  it.PrevElement = q         : Expect 13, "a QueueDBL as PrevElement, without Set"
  Set x = it.Data(1)         : Expect 450, "Data with an argument"
  x = it.Value               : Expect 438, "an unknown property"
End Sub

' Heap and Heap2 share their members: the same rows run on both.
Sub TreeRows(t, name, otherNode)
  group = name
  On Error Resume Next
  t.Add                            : Expect 449, "Add without its arguments"
  t.Add a, 1                       : Expect 449, "Add without its key"
  t.Add a, , "k"                   : Expect 449, "Add with the Value left out"
  t.Add a, 1, "k", 1               : Expect 450, "Add with an extra argument"
  t.Add "abc", 1, "k"              : Expect 13, "a string as the element"
  t.Add arrv, 1, "k"               : Expect 13, "an array variable as the element"
  t.Add a, "abc", "k"              : Expect 13, "a Value string that is not a number"
  t.Add a, sv, "k"                 : Expect 13, "a Value variable holding such a string"
  t.Add a, Null, "k"               : Expect 13, "a Null Value"
  t.Add a, Array(1), "k"           : Expect 13, "an array Value"
  t.Add a, 1E+300, "k"             : Expect 6, "a Value beyond the float range"
  t.Add a, -1E+300, "k"            : Expect 6, "a Value beyond the float range, negative"
  t.Add a, hugev, "k"              : Expect 6, "a Value variable beyond the float range"
  t.Add a, "1E+300", "k"           : Expect 6, "a Value string beyond the float range"
  t.Add a, 3.5E+38, "k"            : Expect 6, "a Value just beyond the float range"
  t.Add a, 1, Null                 : Expect 13, "a Null key"
  t.Add a, 1, nv                   : Expect 13, "a key variable holding Null"
  t.Add a, 1, Array(1)             : Expect 13, "an array key"
  t.Add a, 1, a                    : Expect 13, "an object key"
  x = t.Delete("k")                : Expect 449, "Delete without its Value"
  x = t.Delete(, 1)                : Expect 449, "Delete with the key left out"
  x = t.Delete("k", 1, 2)          : Expect 450, "Delete with an extra argument"
  x = t.Delete("k", "abc")         : Expect 13, "Delete: a Value that is not a number"
  x = t.Delete("k", Null)          : Expect 13, "Delete: a Null Value"
  x = t.Delete("k", 1E+300)        : Expect 6, "Delete: a Value beyond the float range"
  x = t.Delete(Null, 1)            : Expect 13, "Delete: a Null key"
  x = t.Delete(Array(1), 1)        : Expect 13, "Delete: an array key"
  Set x = t.FindInHeap(1)          : Expect 449, "FindInHeap without its key"
  Set x = t.FindInHeap(1, "k", 1)  : Expect 450, "FindInHeap with an extra argument"
  Set x = t.FindInHeap("abc", "k") : Expect 13, "FindInHeap: a Value that is not a number"
  Set x = t.FindInHeap(hugev, "k") : Expect 6, "FindInHeap: a Value beyond the float range"
  Set x = t.FindInHeap(1, nv)      : Expect 13, "FindInHeap: a Null key"
  Set x = t.FindInHeap(1, arrv)    : Expect 13, "FindInHeap: an array key"
  Set x = t.FindFreeSpace(1)       : Expect 449, "FindFreeSpace without LeftOrRight"
  Set x = t.FindFreeSpace(1E+300, lr) : Expect 6, "FindFreeSpace: a Value beyond the float range"
  Set x = t.FindFreeSpace(sv, lr)  : Expect 13, "FindFreeSpace: a Value that is not a number"
  Set x = t.GetLeftMostElement(1)  : Expect 450, "GetLeftMostElement with an argument"
  t.TopNode = 5                    : Expect 438, "TopNode := a number (TopNode has only Set)"
  Set t.TopNode = d                : Expect 13, "a Dictionary as TopNode"
  Set t.TopNode = otherNode        : Expect 13, "the other tree's node as TopNode"
  t.TopNode = otherNode            : Expect 13, "the other tree's node as TopNode, without Set"
  Set t.Count = a                  : Expect 438, "Set on Count"
  t.Count = "abc"                  : Expect 13, "Count := a string that is not a number"
  t.Count = 1E+10                  : Expect 6, "Count := 1E+10"
  t.Nope 1                         : Expect 438, "an unknown member"
End Sub

' The null-reference failures: the empty trees and a written Count with no tree behind it.
Sub EmptyTreeRows(t, name)
  group = name & ", empty"
  On Error Resume Next
  x = t.Delete("k", 1)                : Expect 91, "Delete"
  Set x = t.FindInHeap(1, "k")        : Expect 91, "FindInHeap"
  Set x = t.FindFreeSpace(1, lr)      : Expect 91, "FindFreeSpace"
End Sub

Sub HeapOnlyRows
  group = "Heap"
  On Error Resume Next
  x = h.DestroyHeap(1)       : Expect 450, "DestroyHeap with an argument"
  x = hw.DestroyHeap         : Expect 91, "DestroyHeap on a written Count with no TopNode"
  group = "Heap2"
  x = h2.DestroyHeap         : Expect 438, "Heap2 has no DestroyHeap"
End Sub

' HeapNode and HeapNode2 share their members but ParentNode.
Sub NodeRows(node, name, otherNode)
  group = name
  On Error Resume Next
  node.Item = 5                    : Expect 438, "Item := a number (Item has only Set)"
  node.Item = "abc"                : Expect 438, "Item := a string"
  node.LeftChild = 5               : Expect 438, "LeftChild := a number"
  Set node.LeftChild = d           : Expect 13, "a Dictionary as LeftChild"
  Set node.RightChild = d          : Expect 13, "a Dictionary as RightChild"
  Set node.RightChild = otherNode  : Expect 13, "the other kind of node as RightChild"
  node.LeftChild = otherNode       : Expect 13, "the other kind of node as LeftChild, without Set"
  Set node.Value = d               : Expect 438, "Set on Value"
  Set node.ItemKey = d             : Expect 438, "Set on ItemKey"
  node.Value = "abc"               : Expect 13, "Value := a string that is not a number"
  node.Value = Null                : Expect 13, "Value := Null"
  node.Value = Array(1)            : Expect 13, "Value := an array"
  node.Value = d                   : Expect 13, "Value := an object"
  node.Value = 1E+300              : Expect 6, "Value := 1E+300"
  node.Value = -1E+300             : Expect 6, "Value := -1E+300"
  node.Value = "1E+300"            : Expect 6, "Value := the string 1E+300"
  node.ItemKey = Null              : Expect 13, "ItemKey := Null"
  node.ItemKey = arrv              : Expect 13, "ItemKey := an array"
  node.ItemKey = a                 : Expect 13, "ItemKey := an object"
  x = node.Value(1)                : Expect 450, "Value with an argument"
  node.Value(1) = 3                : Expect 450, "Value := with an index"
  Set node.LeftChild(1) = node     : Expect 450, "Set LeftChild with an index"
  x = node.Nope                    : Expect 438, "an unknown property"
End Sub

Sub ParentRows
  group = "HeapNode"
  On Error Resume Next
  n.ParentNode = 5                 : Expect 438, "ParentNode := a number"
  Set n.ParentNode = d             : Expect 13, "a Dictionary as ParentNode"
  Set n.ParentNode = n2            : Expect 13, "a HeapNode2 as ParentNode"
  group = "HeapNode2"
  Set x = n2.ParentNode            : Expect 438, "HeapNode2 has no ParentNode"
  Set n2.ParentNode = n2           : Expect 438, "Set on the ParentNode HeapNode2 does not have"
End Sub

StackRows
QueueRows
QueueDBLRows
QueueDBLItemRows
TreeRows h, "Heap", top2
TreeRows h2, "Heap2", top
EmptyTreeRows he, "Heap"
EmptyTreeRows he2, "Heap2"
HeapOnlyRows
NodeRows n, "HeapNode", n2
NodeRows n2, "HeapNode2", n
ParentRows

' After all of it, the contents come out as they went in.
Check s.Pop Is a And s.Count = 0, "Stack: the element pushed before the rows pops"
Check qu.Retrieve Is a And qu.Count = 0, "Queue: the element added before the rows comes out"
Check q.FirstElement Is a And q.LastElement Is b, "QueueDBL: both elements are where they were"
Check h.FindInHeap(2, "m").Item Is b And h2.FindInHeap(2, "m").Item Is b, "trees: the second entry is found"

' --- Values VBScript coerces by its own rules are taken, not refused: Empty is 0, "" or Nothing
' by the parameter's type, Null is Nothing where an object is expected. No error is trapped here:
' one ends the script before its closing line, which fails it.
Sub AcceptedRows
  Dim t, e, f
  Set t = CreateObject("Tarvenix.QueueDBL") : t.Add a : t.Add b, 0
  t.Add d, Empty                 : Check t.LastElement Is d, "an Empty flag adds at the tail"
  t.Remove Empty                 : Check t.LastElement Is b, "an Empty flag removes at the tail"
  t.Add Null                     : Check t.FirstElement Is Nothing And t.Count = 3, "Null as the element is Nothing"
  t.Count = Empty                : Check t.Count = 0, "Count := Empty is 0"
  Set t = CreateObject("Tarvenix.Stack")
  t.Push Empty                   : Check t.Count = 1 And t.Pop Is Nothing, "Push Empty pushes Nothing"
  Set t = CreateObject("Tarvenix.Heap")
  t.Add Empty, Empty, Empty      : Check t.Count = 1 And t.TopNode.Value = 0 And t.TopNode.ItemKey = "", _
                                         "Add Empty, Empty, Empty: Value 0 and the empty key"
  f = Empty
  Set e = t.FindFreeSpace(Empty, f)  : Check e Is t.TopNode And f = 0, "FindFreeSpace with Empty"
  Set e = t.FindInHeap(Empty, Empty) : Check e Is t.TopNode, "FindInHeap with Empty finds the entry"
  f = t.Delete(Empty, Empty)     : Check f = True And t.Count = 0, "Delete with Empty removes it"
  Set t = CreateObject("Tarvenix.HeapNode2")
  Set t.Item = a : t.Value = 7 : t.ItemKey = "x"
  t.Item = Null                  : Check t.Item Is Nothing, "Item := Null clears it"
  t.Value = Empty                : Check t.Value = 0, "Value := Empty is 0"
  t.ItemKey = Empty              : Check t.ItemKey = "", "ItemKey := Empty is the empty key"
End Sub

AcceptedRows

Finish
