' QueueDBL and QueueDBLItem from VBScript: variables passed by reference, omitted flags, null
' elements, element lifetimes, errors a script sees, and a client-written Count.
' Runs after prelude.vbs; prints only FAIL lines and the closing "DONE: N passed, M failed".

Dim Log

' Checks the error left by the statement before it, then clears it.
Sub CheckErr(number, name)
  Check Err.Number = number, name & ": Err.Number " & Err.Number & ", expected " & number
  Err.Clear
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

Function NewQueue
  Set NewQueue = CreateObject("Tarvenix.QueueDBL")
End Function

' Drains q from the head, returning the element names in the order they came out.
Function DrainNames(q)
  Dim names, x
  names = ""
  Do While q.Count > 0
    Set x = q.FirstElement
    names = names & x.Name & " "
    Set x = Nothing
    q.Remove 1
  Loop
  DrainNames = names
End Function

Dim q, a, b, c, e, f, x, i, before, flags, heads, kinds

' --- Variables by reference: the element and the flag arrive; the flag variable keeps its value and subtype.
Set q = NewQueue
Set a = NewProbe("a")
Set e = a
q.Add e
Check q.Count = 1, "Add e: Count 1"
Check q.FirstElement Is a, "Add e: FirstElement is the variable's object"
Check e Is a, "Add e: the element variable is not changed"

' Literals are of the Integer subtype; CLng, CByte and strings arrive as other variant types.
flags = Array(1, 3, -1, 0, 2, -2, CLng(1), CLng(0), CByte(2), "1", "0", "-2")
heads = Array(True, True, True, False, False, False, True, False, False, True, False, False)
Set b = NewProbe("b")
For i = 0 To UBound(flags)
  Set q = NewQueue
  q.Add a, 1
  f = flags(i)
  kinds = "flag " & VarType(f) & ":" & f
  q.Add b, f
  Check VarType(f) = VarType(flags(i)) And f = flags(i), kinds & " on Add: variable unchanged"
  If heads(i) Then
    Check q.FirstElement Is b And q.LastElement Is a, kinds & " adds at the head"
  Else
    Check q.FirstElement Is a And q.LastElement Is b, kinds & " adds at the tail"
  End If
  q.Remove f
  Check VarType(f) = VarType(flags(i)) And f = flags(i), kinds & " on Remove: variable unchanged"
  Check q.Count = 1 And q.FirstElement Is a And q.LastElement Is a, kinds & " removes at the same end"
Next

' --- Omitted flags mean the head: last in, first out. Tail adds read from the head: first in, first out.
Set q = NewQueue
For Each x In Array("a", "b", "c")
  Set e = NewProbe(x)
  q.Add e
Next
Check DrainNames(q) = "c b a ", "omitted flags: last in, first out"
Set q = NewQueue
For Each x In Array("a", "b", "c")
  Set e = NewProbe(x)
  q.Add e, 0
Next
Check DrainNames(q) = "a b c ", "Add e, 0 with FirstElement and Remove 1: first in, first out"
Set q = NewQueue
q.Add a : q.Add b
q.Remove
Check q.Count = 1 And q.FirstElement Is a, "Remove with no argument takes the head"

' --- Nothing is an element: counted, and read back as Nothing.
Set q = NewQueue
Set e = Nothing
q.Add e
q.Add a, 0
Check q.Count = 2, "Nothing is counted"
Check q.FirstElement Is Nothing, "FirstElement is Nothing for a null element"
Check q.LastElement Is a, "the element behind it is still there"
q.Remove
Check q.FirstElement Is a, "the null element is removed like any other"

' --- Lifetimes.
Set a = Nothing : Set b = Nothing : Set e = Nothing : Set q = Nothing
Set q = NewQueue
Log = ""
Set e = NewProbe("x") : q.Add e, 0
Set e = NewProbe("y") : q.Add e, 0
Set e = Nothing
q.Remove
Check Log = "x ", "a removed element with a neighbour is released at once (" & Log & ")"
q.Remove
Check Log = "x ", "the last removed element stays alive (" & Log & ")"
Set e = NewProbe("z") : q.Add e : Set e = Nothing
Check Log = "x y ", "the next Add releases it (" & Log & ")"
q.Remove 0
Set q = Nothing
Check Log = "x y z ", "after a removal at the tail the element lives until the queue goes (" & Log & ")"

Set q = NewQueue
Log = ""
Set x = NewProbe("held")
Set e = NewProbe("p1") : q.Add e, 0
Set e = NewProbe("p2") : q.Add e, 0
q.Add x, 0
Set e = NewProbe("p3") : q.Add e, 0
Set e = NewProbe("p4") : q.Add e, 0
Set e = Nothing
Check Log = "", "nothing is released while the queue lives (" & Log & ")"
Set q = Nothing
Check Log = "p2 p3 p1 p4 ", "teardown: inner elements head to tail, then the first, then the last (" & Log & ")"
Check x.Name = "held", "an element the client holds outlives the queue"
Set x = Nothing
Check Log = "p2 p3 p1 p4 held ", "and goes when the client lets it go (" & Log & ")"

' --- Bad input: a clear error, and the queue unchanged.
On Error Resume Next
Set q = NewQueue
Set a = NewProbe("a")
q.Add a
q.Add
CheckErr 449, "Add without the required argument"
q.Add a, 1, 2
CheckErr 450, "Add with too many arguments"
q.Remove 1, 2
CheckErr 450, "Remove with too many arguments"
q.Add a, "abc"
CheckErr 13, "a flag string that is not a number"
q.Add a, Null
CheckErr 13, "a Null flag"
q.Add a, 99999999999
CheckErr 6, "a flag beyond 32 bits"
q.Frobnicate
CheckErr 438, "an unknown member"
Set q.Count = a
CheckErr 438, "Set on the Count property"
q.Count = "zz"
CheckErr 13, "Count given a string that is not a number"
Check q.Count = 1 And q.FirstElement Is a, "no bad call changed the queue"

' A written Count that the chain does not back: the null-reference error, with nothing changed.
Set q = NewQueue
q.Count = 2
Err.Clear
q.Remove
Check Err.Number = 91, "Remove on a written Count with no links: Err.Number " & Err.Number
Check Err.Source = "Tarvenix", "its Err.Source: " & Err.Source
Check Err.Description = "Object variable not set", "its Err.Description: " & Err.Description
Check Err.HelpFile = "" And Err.HelpContext = 0, "no help: Err.HelpFile """ & Err.HelpFile & """, Err.HelpContext " & Err.HelpContext
Err.Clear
Set x = q.FirstElement
CheckErr 91, "FirstElement on a written Count with no links"
Log = ""
Set e = NewProbe("dropped")
q.Add e, 0
CheckErr 91, "Add at the tail on a written Count with no links"
Set e = Nothing
Check Log = "dropped ", "the failed Add keeps no hold on its element (" & Log & ")"
Check q.Count = 2, "the failures leave Count as written"
On Error GoTo 0

' --- Written Count.
Set q = NewQueue
Log = ""
Set e = NewProbe("h") : q.Add e, 0
Set e = NewProbe("t") : q.Add e, 0
Set e = Nothing
q.Count = -1
Check q.FirstElement Is Nothing And q.LastElement Is Nothing, "Count -1: both ends read as Nothing"
q.Remove
Check q.Count = -2, "Count -1: Remove lowers it to -2"
Check Log = "h ", "Count -1: Remove still unlinks the head (" & Log & ")"

Set q = NewQueue
q.Add NewProbe("one")
q.Count = 2147483647
q.Add NewProbe("two")
Check q.Count = -2147483648, "Add on the largest Count wraps to the smallest"

Set q = NewQueue
Log = ""
For Each x In Array("c1", "c2", "c3")
  Set e = NewProbe(x) : q.Add e, 0
Next
Set e = Nothing
q.Count = 0
q.Remove
Check Log = "", "Count 0: Remove does nothing"
Set e = NewProbe("fresh") : q.Add e : Set e = Nothing
Check InStr(Log, "c1 ") > 0 And InStr(Log, "c2 ") > 0 And InStr(Log, "c3 ") > 0, _
      "the Add after Count 0 releases the chain it cut off (" & Log & ")"
Check q.Count = 1 And q.FirstElement.Name = "fresh", "and starts a new chain"

' --- QueueDBLItem members from VBScript.
Dim it, it2
Set it = CreateObject("Tarvenix.QueueDBLItem")
Set it2 = CreateObject("Tarvenix.QueueDBLItem")
Check it.Data Is Nothing And it.NextElement Is Nothing And it.PrevElement Is Nothing, "a new item is all Nothing"
Set a = NewProbe("a")
Set it.Data = a
Set it.NextElement = it2
Set it2.PrevElement = it
Check it.Data Is a And it.NextElement Is it2 And it2.PrevElement Is it, "Set stores the references"
Set it.NextElement = Nothing
Check it.NextElement Is Nothing, "Set ... = Nothing clears a link member"

Finish
