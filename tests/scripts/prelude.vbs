' Runs in front of every VBScript suite: run_script.sh joins the two into one script, so
' Option Explicit holds for the suite too. A suite reports with Check, prints nothing but FAIL
' lines, and calls Finish last, which prints "DONE: N passed, M failed" and quits with M.
Option Explicit

Dim passed, failed
passed = 0 : failed = 0

Sub Check(cond, name)
  If cond Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL: " & name
  End If
End Sub

Sub Finish
  WScript.Echo "DONE: " & passed & " passed, " & failed & " failed"
  WScript.Quit failed
End Sub
