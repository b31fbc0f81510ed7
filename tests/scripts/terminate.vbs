' Containers touched while they are being destroyed: an element's Class_Terminate, run when the
' script lets go of the container, takes the container from the script's variable, reads its
' Count and lets go of it again. The script goes on, and every element is released once.
' Prints only FAIL lines and the closing "DONE: N passed, M failed".
Dim c, Log

' Logs "[Count]" of the container it finds in c, or "[-]" when c is already Nothing.
Class El
  Private Sub Class_Terminate
    Dim t
    Set t = c
    If t Is Nothing Then
      Log = Log & "[-]"
    Else
      Log = Log & "[" & t.Count & "]"
    End If
    Set t = Nothing
  End Sub
End Class

Dim progId, i
For Each progId In Array("Tarvenix.Stack", "Tarvenix.Queue", "Tarvenix.QueueDBL", "Tarvenix.Heap", "Tarvenix.Heap2")
  Log = ""
  Set c = CreateObject(progId)
  For i = 1 To 2
    Select Case progId
      Case "Tarvenix.Stack" : c.Push New El
      Case "Tarvenix.Heap", "Tarvenix.Heap2" : c.Add New El, i, "k"
      Case Else : c.Add New El
    End Select
  Next
  Check Log = "", progId & ": the container holds both elements, log " & Log
  Set c = Nothing
  Check UBound(Split(Log, "[")) = 2, progId & ": both elements released once, log " & Log
  Check InStr(Log, "[-]") = 0, progId & ": the dying container was reached from Class_Terminate, log " & Log
  ' The script goes on with a fresh container of the same kind.
  Set c = CreateObject(progId)
  Check c.Count = 0, progId & ": a new container after the dying one"
  Set c = Nothing
Next

Finish
