// The script's own cost of one library call from JScript: the same loop around n = q.Count (a
// QueueDBL of three), around n = f.Count (an object that answers every call with a constant, the
// floor any library could reach: TarvenixBench.Constant, which bench/run.sh registers) and around
// n = m (a plain variable), in turn, in short slices that alternate within each round so that a
// change in the machine's load falls on all alike; one round's cost of a call is the difference
// per statement. Prints a "script" line (engine, minimum and median in nanoseconds) for run.sh,
// which sets the library's time for the same call beside it; a "row" with the library's share of
// the call measured here alone, (ours - floor) / (ours - empty loop); then "DONE".
var kRounds = 7;
var kRepeat = 10;  // statements an iteration, in both loops
var kSlices = 8;  // alternating slices of each loop in a round
var kMinSeconds = 1.2;  // per round and loop

var q = new ActiveXObject("Tarvenix.QueueDBL");
var f;
try {
  f = new ActiveXObject("TarvenixBench.Constant");
} catch (e) {
  fail("TarvenixBench.Constant is not registered (bench/run.sh registers tarvenix_constant.dll)");
}
var job = {};
var n = 0, m = 3, floorAnswered = true;

// Both loops work on local variables only, so that the two differ by the call alone, and repeat
// their statement kRepeat times an iteration, so that the loop's own cost, the same in both, does
// not drown the difference.
function callRound(count) {
  var lq = q, ln = 0;
  var started = seconds();
  for (var i = 0; i < count; i++) {
    ln = lq.Count;
    ln = lq.Count;
    ln = lq.Count;
    ln = lq.Count;
    ln = lq.Count;
    ln = lq.Count;
    ln = lq.Count;
    ln = lq.Count;
    ln = lq.Count;
    ln = lq.Count;
  }
  var t = seconds() - started;
  n = ln;
  return t;
}

function floorRound(count) {
  var lf = f, ln = 0;
  var started = seconds();
  for (var i = 0; i < count; i++) {
    ln = lf.Count;
    ln = lf.Count;
    ln = lf.Count;
    ln = lf.Count;
    ln = lf.Count;
    ln = lf.Count;
    ln = lf.Count;
    ln = lf.Count;
    ln = lf.Count;
    ln = lf.Count;
  }
  var t = seconds() - started;
  if (ln !== 3) floorAnswered = false;
  return t;
}

function emptyRound(count) {
  var lm = m, ln = 0;
  var started = seconds();
  for (var i = 0; i < count; i++) {
    ln = lm;
    ln = lm;
    ln = lm;
    ln = lm;
    ln = lm;
    ln = lm;
    ln = lm;
    ln = lm;
    ln = lm;
    ln = lm;
  }
  var t = seconds() - started;
  if (ln !== m) n = -1;
  return t;
}

q.Add(job, 0);
q.Add(job, 0);
q.Add(job, 0);
n = q.Count;
if (n !== 3) fail("QueueDBL.Count is not 3");

// Iterations of one slice.
var count = 1000;
while (callRound(count) < kMinSeconds / kSlices / 4 && count < 20000000) count *= 2;
count *= 4;

var cost = [], ours = [], share = [];
for (var r = 0; r < kRounds; r++) {
  var tc = 0, tf = 0, te = 0;
  for (var k = 0; k < kSlices; k++) {
    tc += callRound(count);
    tf += floorRound(count);
    te += emptyRound(count);
  }
  var statements = count * kSlices * kRepeat;
  cost.push((tc - te) / statements);
  ours.push((tc - tf) / statements);
  share.push((tc - tf) / (tc - te));
}
if (n !== 3) fail("the call loop did not read Count");
if (!floorAnswered) fail("the floor did not answer 3");
cost.sort(byValue);
ours.sort(byValue);
share.sort(byValue);
var mid = Math.floor(kRounds / 2);
var median = cost[mid];
if (!(median > 0)) fail("a call cost no measurable time");
WScript.Echo("script\tJScript\t" + (cost[0] * 1e9).toFixed(3) + "\t" + (median * 1e9).toFixed(3));
WScript.Echo("row\tlibrary share of a JScript call, in the script: n = q.Count on a QueueDBL less the same " +
             "call to a trivial object answering a constant, over n = q.Count less the empty loop\t" +
             ns(ours[0]) + " / " + ns(ours[mid]) + "\t" + ns(cost[0]) + " / " + ns(median) + "\t" +
             (share[mid] * 100).toFixed(1) + " %\t<= 10%");
WScript.Echo("DONE");
WScript.Quit(0);
