' Queue and Stack from VBScript against wine's Scripting.Dictionary, in one script: Queue Add +
' Retrieve pairs per second and Stack Push + Pop pairs per second, each against Dictionary Add +
' Remove pairs per second with string keys. Every container stays at zero or one entry; the keys
' are made before the clock starts. Prints one table row per container for run.sh, then the end
' marker "DONE".
Option Explicit

Const kRounds = 3        ' timed rounds per side; the fastest counts
Const kMinSeconds = 0.3  ' Timer is a Single of seconds since midnight: keep each round long

Class Job
  Public Id
End Class

Dim q, s, d, job, keys, n

Function Elapsed(started)
  Elapsed = Timer - started
  If Elapsed < 0 Then Elapsed = Elapsed + 86400  ' past midnight
End Function

Function QueueRound(count)
  Dim i, started, head
  started = Timer
  For i = 1 To count
    q.Add job
    Set head = q.Retrieve
  Next
  QueueRound = Elapsed(started)
End Function

Function StackRound(count)
  Dim i, started, top
  started = Timer
  For i = 1 To count
    s.Push job
    Set top = s.Pop
  Next
  StackRound = Elapsed(started)
End Function

Function DictionaryRound(count)
  Dim i, started
  started = Timer
  For i = 0 To count - 1
    d.Add keys(i), job
    d.Remove keys(i)
  Next
  DictionaryRound = Elapsed(started)
End Function

' Integer-only formatting: the script's locale does not decide the decimal separator.
Function Fixed3(x)
  Dim m
  m = CLng(x * 1000)
  Fixed3 = CStr(m \ 1000) & "." & Right("00" & CStr(m Mod 1000), 3)
End Function

Sub Fail(what)
  WScript.Echo "bench: " & what
  WScript.Quit 1
End Sub

Sub Report(what, rate, rateD)
  WScript.Echo "row" & vbTab & "VBScript: " & what & " pairs/s " & _
    "(vs Scripting.Dictionary Add + Remove pairs/s, string keys; rate ratio, higher is faster)" & vbTab & _
    CStr(CLng(rate)) & " /s" & vbTab & CStr(CLng(rateD)) & " /s" & vbTab & Fixed3(rate / rateD) & "x" & _
    vbTab & ">= 1.0x"
End Sub

Set q = CreateObject("Tarvenix.Queue")
Set s = CreateObject("Tarvenix.Stack")
Set d = CreateObject("Scripting.Dictionary")
Set job = New Job

' One round trip of each, checked.
q.Add job
If Not q.Retrieve Is job Then Fail "Queue.Retrieve is not the element added"
If q.Count <> 0 Then Fail "Queue.Count after the round trip"
s.Push job
If Not s.Pop Is job Then Fail "Stack.Pop is not the element pushed"
If s.Count <> 0 Then Fail "Stack.Count after the round trip"

' Enough iterations for a round of at least kMinSeconds on the queue.
n = 5000
Do While QueueRound(n) < kMinSeconds / 4 And n < 2000000
  n = n * 2
Loop
n = n * 4

ReDim keys(n - 1)  ' not declared with (): wine's ReDim of such an array crashes
Dim i
For i = 0 To n - 1
  keys(i) = "k" & i
Next
d.Add keys(0), job
If Not d.Item(keys(0)) Is job Then Fail "Dictionary.Item is not the element added"
d.Remove keys(0)

Dim r, t, bestQ, bestS, bestD
bestQ = 1E+30
bestS = 1E+30
bestD = 1E+30
For r = 1 To kRounds
  t = QueueRound(n)
  If t < bestQ Then bestQ = t
  t = StackRound(n)
  If t < bestS Then bestS = t
  t = DictionaryRound(n)
  If t < bestD Then bestD = t
Next
If q.Count <> 0 Then Fail "Queue not empty after the rounds"
If s.Count <> 0 Then Fail "Stack not empty after the rounds"
If d.Count <> 0 Then Fail "Dictionary not empty after the rounds"
If bestQ <= 0 Or bestS <= 0 Or bestD <= 0 Then Fail "a round took no measurable time"

Report "Queue Add + Retrieve", n / bestQ, n / bestD
Report "Stack Push + Pop", n / bestS, n / bestD
WScript.Echo "DONE"
WScript.Quit 0
