' QueueDBL from VBScript against wine's Scripting.Dictionary, in one script: Add at the tail +
' FirstElement + Remove at the head, time per triple, against Add + Remove with string keys, time
' per pair. Both keep their container at zero or one entry; the keys are made before the clock
' starts. The two run in turn, round by round; each shows its minimum and median, the ratio is of
' the medians. Prints one table row for run.sh, then the end marker "DONE".

Const kRounds = 5        ' timed rounds per side
Const kMinSeconds = 0.3  ' per round: Timer steps in about 4 ms

Dim q, d, job, keys, n

Function QueueRound(count)
  Dim i, started, head
  started = Timer
  For i = 1 To count
    q.Add job, 0
    Set head = q.FirstElement
    q.Remove
  Next
  QueueRound = Elapsed(started)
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

Set q = CreateObject("Tarvenix.QueueDBL")
Set d = CreateObject("Scripting.Dictionary")
Set job = New Job

' One round trip of each, checked.
q.Add job, 0
If Not q.FirstElement Is job Then Fail "QueueDBL.FirstElement is not the element added"
q.Remove
If q.Count <> 0 Then Fail "QueueDBL.Count after the round trip"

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

Dim r, tq, td
ReDim tq(kRounds - 1)
ReDim td(kRounds - 1)
For r = 0 To kRounds - 1
  tq(r) = QueueRound(n) / n
  td(r) = DictionaryRound(n) / n
  If tq(r) <= 0 Or td(r) <= 0 Then Fail "a round took no measurable time"
Next
If q.Count <> 0 Then Fail "QueueDBL not empty after the rounds"
If d.Count <> 0 Then Fail "Dictionary not empty after the rounds"

WScript.Echo "row" & vbTab & "VBScript: QueueDBL Add + FirstElement + Remove per triple " & _
  "(vs Scripting.Dictionary Add + Remove per pair, string keys)" & vbTab & _
  Shown(tq) & vbTab & Shown(td) & vbTab & Fixed(Median(tq) / Median(td), 3) & "x" & vbTab & "report"
WScript.Echo "DONE"
WScript.Quit 0
