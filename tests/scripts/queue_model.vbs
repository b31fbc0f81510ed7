' Queue against the queue it reproduces, from VBScript: the rows of queue_model.rows (their
' notation is explained there), each run on a Tarvenix.Queue and on a Tarvenix.QueueDBL driven as
' Queue drives its private one, with every element release in the trace.
' Runs after prelude.vbs; prints only FAIL lines and the closing "DONE: N passed, M failed".

Dim Log, cur, isQueue, held
Set cur = Nothing

' An element that logs its release and the Count it reads then. R then retrieves from the
' container and logs what it got; another capital letter adds a new element of the small letter.
Class Probe
  Public Name
  Private Sub Class_Terminate
    Dim x
    If cur Is Nothing Then
      Log = Log & " ~" & Name & "@-"
    Else
      Log = Log & " ~" & Name & "@" & cur.Count
      If Name = "R" Then
        Set x = Take()
        If x Is Nothing Then Log = Log & " R>-/" & cur.Count Else Log = Log & " R>" & x.Name & "/" & cur.Count
        Set x = Nothing
      ElseIf Name <> LCase(Name) Then
        Put NewProbe(LCase(Name))
      End If
    End If
  End Sub
End Class

Function NewProbe(name)
  Set NewProbe = New Probe
  NewProbe.Name = name
End Function

' Add, as Queue has it or as Queue passes it on: at the tail, the flag a variable holding 0.
Sub Put(x)
  Dim tailFlag
  tailFlag = 0
  If isQueue Then cur.Add x Else cur.Add x, tailFlag
End Sub

' Retrieve, as Queue has it or as Queue makes it of its inner queue's members.
Function Take()
  Dim headFlag
  headFlag = 1
  If isQueue Then
    Set Take = cur.Retrieve
  ElseIf cur.Count <= 0 Then
    Set Take = Nothing
  Else
    Set Take = cur.FirstElement
    cur.Remove headFlag
  End If
End Function

' The error of an Add of a value that is no object: "type" for a type mismatch, else its number
' (0 when it is taken).
Function RefusedAdd(value)
  On Error Resume Next
  Put value
  If Err.Number = 13 Then RefusedAdd = "type" Else RefusedAdd = Err.Number
  Err.Clear
End Function

' Runs one row's ops on a new Queue (asQueue) or QueueDBL and returns the trace.
Function Run(ops, asQueue)
  Dim tokens, t, name, x
  Log = ""
  isQueue = asQueue
  Set held = CreateObject("Scripting.Dictionary")
  If asQueue Then Set cur = CreateObject("Tarvenix.Queue") Else Set cur = CreateObject("Tarvenix.QueueDBL")
  tokens = Split(ops, " ")
  For t = 0 To UBound(tokens)
    name = Left(tokens(t), 1)
    Select Case tokens(t)
      Case "end"
        Log = Log & " end"
        Set cur = Nothing
      Case "r"
        Set x = Take()
        If x Is Nothing Then name = "-" Else name = x.Name
        Set x = Nothing
        Log = Log & " " & name & "/" & cur.Count
      Case "5+"
        Log = Log & " !" & RefusedAdd(5) & "/" & cur.Count
      Case "0+"
        Set x = Nothing
        Put x
        Log = Log & " " & cur.Count
      Case name & "+"
        If held.Exists(name) Then Put held(name) Else Put NewProbe(name)
        Log = Log & " " & cur.Count
      Case name & "^"
        held.Add name, NewProbe(name)
      Case name & "."
        held.Remove name
      Case Else
        Log = Log & " ?" & tokens(t)
    End Select
  Next
  Set cur = Nothing
  held.RemoveAll
  Run = Mid(Log, 2)
End Function

Dim fso, rows, line, bar, ops, expected, got, count
Set fso = CreateObject("Scripting.FileSystemObject")
Set rows = fso.OpenTextFile(WScript.ScriptFullName & ".rows")  ' the build's copy of queue_model.rows
count = 0
Do Until rows.AtEndOfStream
  line = Trim(rows.ReadLine)
  bar = InStr(line, "|")
  If bar > 0 And Left(line, 1) <> "#" Then
    ops = Trim(Left(line, bar - 1))
    expected = Trim(Mid(line, bar + 1))
    count = count + 1
    got = Run(ops, True)
    Check got = expected, "Queue    [" & ops & "]: " & got & ", expected " & expected
    got = Run(ops, False)
    Check got = expected, "QueueDBL [" & ops & "]: " & got & ", expected " & expected
  End If
Loop
rows.Close
Check count > 0, "no row read from queue_model.rows"

Finish
