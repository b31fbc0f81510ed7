// The script's own cost of one library call from JScript: the same loop around n = q.Count (a
// QueueDBL of three) and around n = m (a plain variable), in turn, in short slices that alternate
// within each round so that a change in the machine's load falls on both alike; one round's cost
// of a call is the difference per statement. Prints a "script" line (engine, minimum and
// median in nanoseconds) for run.sh, which sets the library's time for the same call beside it,
// then "DONE".
var kRounds = 7;
var kRepeat = 10;  // statements an iteration, in both loops
var kSlices = 8;  // alternating slices of each loop in a round
var kMinSeconds = 1.2;  // per round and loop

var q = new ActiveXObject("Tarvenix.QueueDBL");
var job = {};
var n = 0, m = 3;

function fail(what) {
  WScript.Echo("bench: " + what);
  WScript.Quit(1);
}

function seconds() { return new Date().getTime() / 1000; }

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

var cost = [];
for (var r = 0; r < kRounds; r++) {
  var tc = 0, te = 0;
  for (var k = 0; k < kSlices; k++) {
    tc += callRound(count);
    te += emptyRound(count);
  }
  cost.push((tc - te) / (count * kSlices * kRepeat));
}
if (n !== 3) fail("the call loop did not read Count");
cost.sort(function (a, b) { return a - b; });
var median = cost[Math.floor(kRounds / 2)];
if (!(median > 0)) fail("a call cost no measurable time");
WScript.Echo("script\tJScript\t" + (cost[0] * 1e9).toFixed(3) + "\t" + (median * 1e9).toFixed(3));
WScript.Echo("DONE");
WScript.Quit(0);
