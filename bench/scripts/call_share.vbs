' The script's own cost of one library call from VBScript: the same loop around n = q.Count (a
' QueueDBL of three), around n = f.Count (an object that answers every call with a constant, the
' floor any library could reach: TarvenixBench.Constant, which bench/run.sh registers) and around
' n = m (a plain variable), in turn, in short slices that alternate within each round so that a
' change in the machine's load falls on all alike; one round's cost of a call is the difference per
' statement. Prints a "script" line (engine, minimum and median in nanoseconds) for run.sh, which
' sets the library's time for the same call beside it; a "row" with the library's share of the
' call measured here alone, (ours - floor) / (ours - empty loop); then "DONE".

Const kRounds = 7
Const kRepeat = 10       ' statements an iteration, in both loops
Const kSlices = 8        ' alternating slices of each loop in a round
Const kMinSeconds = 1.2  ' per round and loop

Dim q, f, job, n, m, count, floorAnswered
floorAnswered = True

' Both loops work on local variables only, so that the two differ by the call alone (a global
' costs wine's engine a lookup by name), and repeat their statement kRepeat times an iteration, so
' that the loop's own cost, which is the same in both, does not drown the difference.
Function CallRound(count)
  Dim i, started, lq, ln
  Set lq = q
  started = Timer
  For i = 1 To count
    ln = lq.Count
    ln = lq.Count
    ln = lq.Count
    ln = lq.Count
    ln = lq.Count
    ln = lq.Count
    ln = lq.Count
    ln = lq.Count
    ln = lq.Count
    ln = lq.Count
  Next
  CallRound = Elapsed(started)
  n = ln
End Function

Function FloorRound(count)
  Dim i, started, lf, ln
  Set lf = f
  started = Timer
  For i = 1 To count
    ln = lf.Count
    ln = lf.Count
    ln = lf.Count
    ln = lf.Count
    ln = lf.Count
    ln = lf.Count
    ln = lf.Count
    ln = lf.Count
    ln = lf.Count
    ln = lf.Count
  Next
  FloorRound = Elapsed(started)
  If ln <> 3 Then floorAnswered = False
End Function

Function EmptyRound(count)
  Dim i, started, lm, ln
  lm = m
  started = Timer
  For i = 1 To count
    ln = lm
    ln = lm
    ln = lm
    ln = lm
    ln = lm
    ln = lm
    ln = lm
    ln = lm
    ln = lm
    ln = lm
  Next
  EmptyRound = Elapsed(started)
  If ln <> m Then n = -1
End Function

Set q = CreateObject("Tarvenix.QueueDBL")
On Error Resume Next
Set f = CreateObject("TarvenixBench.Constant")
If Err.Number <> 0 Then
  On Error GoTo 0
  Fail "TarvenixBench.Constant is not registered (bench/run.sh registers tarvenix_constant.dll)"
End If
On Error GoTo 0
Set job = New Job
q.Add job, 0
q.Add job, 0
q.Add job, 0
m = 3
n = q.Count
If n <> 3 Then Fail "QueueDBL.Count is not 3"

' Iterations of one slice.
count = 1000
Do While CallRound(count) < kMinSeconds / kSlices / 4 And count < 20000000
  count = count * 2
Loop
count = count * 4

Dim r, k, tc, tf, te, cost, ours, share, b, bo, bs, statements
ReDim cost(kRounds - 1)
ReDim ours(kRounds - 1)
ReDim share(kRounds - 1)
For r = 0 To kRounds - 1
  tc = 0
  tf = 0
  te = 0
  For k = 1 To kSlices
    tc = tc + CallRound(count)
    tf = tf + FloorRound(count)
    te = te + EmptyRound(count)
  Next
  statements = count * kSlices * kRepeat
  cost(r) = (tc - te) / statements
  ours(r) = (tc - tf) / statements
  If tc > te Then share(r) = (tc - tf) / (tc - te) Else share(r) = 1
Next
If n <> 3 Then Fail "the call loop did not read Count"
If Not floorAnswered Then Fail "the floor did not answer 3"
b = Sorted(cost)
bo = Sorted(ours)
bs = Sorted(share)
If b(kRounds \ 2) <= 0 Then Fail "a call cost no measurable time"
WScript.Echo "script" & vbTab & "VBScript" & vbTab & Fixed(b(0) * 1E+9, 3) & vbTab & Fixed(b(kRounds \ 2) * 1E+9, 3)
WScript.Echo "row" & vbTab & "library share of a VBScript call, in the script: n = q.Count on a QueueDBL less the same " & _
             "call to a trivial object answering a constant, over n = q.Count less the empty loop" & vbTab & _
             Ns(bo(0)) & " / " & Ns(bo(kRounds \ 2)) & vbTab & Ns(b(0)) & " / " & Ns(b(kRounds \ 2)) & vbTab & _
             Fixed(bs(kRounds \ 2) * 100, 1) & " %" & vbTab & "report"
WScript.Echo "DONE"
WScript.Quit 0
