' Queue and Stack from VBScript against wine's Scripting.Dictionary, in one script: Queue Add +
' Retrieve and Stack Push + Pop, each against Dictionary Add + Remove with string keys, time per
' pair. Every container stays at zero or one entry; the keys are made before the clock starts. The
' three run in turn, round by round; each shows its minimum and median, the ratio is of the medians.
' Prints one table row per container for run.sh, then the end marker "DONE".

Const kRounds = 5        ' timed rounds per side
Const kMinSeconds = 0.3  ' per round: Timer steps in about 4 ms

Dim q, s, d, job, keys, n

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

Sub Report(what, samples, dictionary, target)
  WScript.Echo "row" & vbTab & "VBScript: " & what & " per pair " & _
    "(vs Scripting.Dictionary Add + Remove per pair, string keys)" & vbTab & _
    Shown(samples) & vbTab & Shown(dictionary) & vbTab & Fixed(Median(samples) / Median(dictionary), 3) & "x" & _
    vbTab & target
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

Dim r, tq, ts, td
ReDim tq(kRounds - 1)
ReDim ts(kRounds - 1)
ReDim td(kRounds - 1)
For r = 0 To kRounds - 1
  tq(r) = QueueRound(n) / n
  ts(r) = StackRound(n) / n
  td(r) = DictionaryRound(n) / n
  If tq(r) <= 0 Or ts(r) <= 0 Or td(r) <= 0 Then Fail "a round took no measurable time"
Next
If q.Count <> 0 Then Fail "Queue not empty after the rounds"
If s.Count <> 0 Then Fail "Stack not empty after the rounds"
If d.Count <> 0 Then Fail "Dictionary not empty after the rounds"

Report "Queue Add + Retrieve", tq, td, "<= 1.0x"
Report "Stack Push + Pop", ts, td, "<= 1.0x"
WScript.Echo "DONE"
WScript.Quit 0
