' Queue and Stack from VBScript: order, null and repeated elements, element lifetimes, the errors
' a script sees, and a Stack Count written by the client.
' Runs after prelude.vbs; prints only FAIL lines and the closing "DONE: N passed, M failed".

Dim Log

' An element that records its own release in Log.
Class Probe
  Public Name
  Private Sub Class_Terminate
    Log = Log & "[" & Name & "]"
  End Sub
End Class

Function NewProbe(name)
  Set NewProbe = New Probe
  NewProbe.Name = name
End Function

Function Logged(name)
  Logged = InStr(Log, "[" & name & "]") > 0
End Function

' The name of a taken element, "0" for Nothing.
Function NameOf(x)
  If x Is Nothing Then NameOf = "0" Else NameOf = x.Name
End Function

' Runs ops against a container: a letter puts a new element of that name, "n" puts Nothing,
' "-" takes one. Returns the names taken and, after "/", the Count after each op.
Function Run(c, ops, isStack)
  Dim i, op, x, taken, counts, nothingVar
  Set nothingVar = Nothing
  For i = 1 To Len(ops)
    op = Mid(ops, i, 1)
    If op = "-" Then
      If isStack Then Set x = c.Pop Else Set x = c.Retrieve
      taken = taken & NameOf(x)
    ElseIf op = "n" Then
      If isStack Then c.Push nothingVar Else c.Add nothingVar
    Else
      If isStack Then c.Push NewProbe(op) Else c.Add NewProbe(op)
    End If
    counts = counts & c.Count
  Next
  Run = taken & "/" & counts
End Function

' The error of a Pop, Push or Count put, as "number:description" ("0:" when it succeeds).
Function ErrOf(c, what)
  Dim x, e
  On Error Resume Next
  Set e = NewProbe("pushed")
  Select Case what
    Case "Pop" : Set x = c.Pop
    Case "Push" : c.Push e
    Case "Count=3" : c.Count = 3
    Case "Add 5" : c.Add 5
    Case "Push 5" : c.Push 5
  End Select
  ErrOf = Err.Number & ":" & Err.Description
  Err.Clear
End Function

Dim q, s, a, b, e, x, i, cases, ops, out

' --- Order, Nothing when empty, null elements, Count after every op. Each row: ops, taken/counts.
cases = Array( _
  "abc---", "abc/123210", _
  "ab-c--", "abc/121210", _
  "---a-", "000a/00010", _
  "na---", "0a0/12100", _
  "a-b-c-", "abc/101010")
For i = 0 To UBound(cases) Step 2
  Set q = CreateObject("Tarvenix.Queue")
  out = Run(q, cases(i), False)
  Check out = cases(i + 1), "Queue " & cases(i) & ": " & out & ", expected " & cases(i + 1)
Next
cases = Array( _
  "abc---", "cba/123210", _
  "ab-c--", "bca/121210", _
  "---a-", "000a/00010", _
  "na---", "a00/12100", _
  "a-b-c-", "abc/101010")
For i = 0 To UBound(cases) Step 2
  Set s = CreateObject("Tarvenix.Stack")
  out = Run(s, cases(i), True)
  Check out = cases(i + 1), "Stack " & cases(i) & ": " & out & ", expected " & cases(i + 1)
Next

' --- The same object put twice comes back twice; the variable passed by reference is unchanged.
Set q = CreateObject("Tarvenix.Queue")
Set s = CreateObject("Tarvenix.Stack")
Set a = NewProbe("a")
Set e = a
q.Add e : q.Add e
s.Push e : s.Push e
Check e Is a, "Add and Push leave the variable passed by reference as it was"
Set e = Nothing
Check q.Retrieve Is a And q.Retrieve Is a And q.Retrieve Is Nothing, "Queue: the same object twice"
Check s.Pop Is a And s.Pop Is a And s.Pop Is Nothing, "Stack: the same object twice"
Set e = Nothing
s.Push e
Check e Is Nothing And s.Count = 1, "Push of a variable holding Nothing leaves it Nothing"

' --- Queue.Count is read-only.
out = ErrOf(q, "Count=3")
Check out = "438:Object doesn't support this property or method", "Queue Count = 3: " & out
Check q.Count = 0, "Queue Count unchanged after the failed put"

' --- An element that is not an object is refused, and nothing is counted.
out = ErrOf(q, "Add 5") & " " & ErrOf(s, "Push 5")
Check out = "13:Type mismatch 13:Type mismatch", "Add 5, Push 5: " & out
Check q.Count = 0 And s.Count = 1, "Count unchanged after a refused element"  ' s holds the Nothing above

' --- Queue lifetimes: the last retrieved element stays in the inner queue until the next Add.
Log = ""
Set q = CreateObject("Tarvenix.Queue")
q.Add NewProbe("x")
Set x = q.Retrieve
Set x = Nothing
Check Log = "" And q.Count = 0, "Queue keeps the last retrieved element: log " & Log
q.Add NewProbe("y")
Check Log = "[x]", "the next Add lets it go: log " & Log
Set x = q.Retrieve
Set x = Nothing
Set q = Nothing
Check Log = "[x][y]", "releasing the Queue lets the last retrieved element go: log " & Log

' Releasing a Queue releases the elements the script does not hold, and only those.
Log = ""
Set q = CreateObject("Tarvenix.Queue")
Set b = NewProbe("b")
q.Add NewProbe("a") : q.Add b : q.Add NewProbe("c")
Set q = Nothing
Check Logged("a") And Logged("c") And Not Logged("b"), "Queue release: log " & Log
Set b = Nothing
Check Logged("b"), "the held element goes with its last holder"

' --- Stack lifetimes: a popped element whose only holder was the stack comes back alive.
Log = ""
Set s = CreateObject("Tarvenix.Stack")
s.Push NewProbe("solo")
Set x = s.Pop
Check Log = "" And Not x Is Nothing, "popped element alive: log " & Log
Check x.Name = "solo", "popped element readable"
Set x = Nothing
Check Log = "[solo]", "popped element goes with the script's reference"

Log = ""
Set s = CreateObject("Tarvenix.Stack")
Set b = NewProbe("b")
s.Push NewProbe("a") : s.Push b : s.Push NewProbe("c")
Set s = Nothing
Check Logged("a") And Logged("c") And Not Logged("b"), "Stack release: log " & Log
Set b = Nothing

' --- Count written to 0 with C, B, A held: the next Push appends D at the bottom.
Log = ""
Set s = CreateObject("Tarvenix.Stack")
s.Push NewProbe("A") : s.Push NewProbe("B") : s.Push NewProbe("C")
s.Count = 0
s.Push NewProbe("D")
Check s.Count = 1, "Count 1 after pushing D"
Set x = s.Pop
Check NameOf(x) = "C" And s.Count = 0, "next Pop returns C, got " & NameOf(x)
Check s.Pop Is Nothing, "the one after returns Nothing"
Set x = Nothing
Check Log = "[C]", "B, A and D stay in the stack: log " & Log
Set s = Nothing
Check Logged("A") And Logged("B") And Logged("D"), "and go with it: log " & Log

' --- A positive Count beyond what is held: Pop and Push fail with error 9, Count kept,
' and an element whose Push failed is not kept. Rows: elements pushed first, Count written.
cases = Array("", 1, "", 7, "", 2147483647, "a", 2, "ab", 5)
For i = 0 To UBound(cases) Step 2
  Set s = CreateObject("Tarvenix.Stack")
  Run s, cases(i), True
  s.Count = cases(i + 1)
  Log = ""
  ' pops go through what is held and then fail at the missing position 1
  Run s, String(Len(cases(i)), "-"), True
  out = cases(i) & "/" & cases(i + 1)
  Check s.Count = cases(i + 1) - Len(cases(i)), out & ": Count after the pops " & s.Count
  e = ErrOf(s, "Pop")
  Check e = "9:Subscript out of range", out & ": Pop " & e
  Check s.Count = cases(i + 1) - Len(cases(i)), out & ": Count kept after a failed Pop"
  Log = ""
  e = ErrOf(s, "Push")
  Check e = "9:Subscript out of range", out & ": Push " & e
  Check s.Count = cases(i + 1) - Len(cases(i)), out & ": Count kept after a failed Push"
  Check Logged("pushed"), out & ": an element whose Push failed is not kept"
  s.Count = 0
  s.Push NewProbe("z")
  Check s.Count = 1 And NameOf(s.Pop) = "z", out & ": works again once Count is 0"
Next

' --- A negative Count: Pop returns Nothing and changes nothing; Push inserts at position 1,
' which fails on an empty stack.
For Each i In Array(-1, -2147483648)
  Set s = CreateObject("Tarvenix.Stack")
  s.Count = i
  Check s.Pop Is Nothing And s.Count = i, i & ": Pop on an empty stack"
  Check ErrOf(s, "Push") = "9:Subscript out of range" And s.Count = i, i & ": Push on an empty stack"
  s.Count = 0
  s.Push NewProbe("a")
  s.Count = i
  Check s.Pop Is Nothing And s.Count = i, i & ": Pop with an element held"
  s.Push NewProbe("b")
  Check s.Count = i + 1, i & ": Push inserts and adds 1"
  s.Count = 1
  Check NameOf(s.Pop) = "b", i & ": the pushed element is on top"
Next

' --- Count at 2147483647: a successful Push wraps it to -2147483648 without an error.
Set s = CreateObject("Tarvenix.Stack")
s.Push NewProbe("a")
s.Count = 2147483647
out = ErrOf(s, "Push")
Check out = "0:" And s.Count = -2147483648, "Count wraps on Push: " & out & ", Count " & s.Count
Check s.Pop Is Nothing, "and Pop then takes nothing"

Set q = Nothing : Set s = Nothing : Set a = Nothing : Set x = Nothing
Finish
