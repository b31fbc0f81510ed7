// Queue against the queue it reproduces, from JScript: the rows of queue_model.rows (their
// notation is explained there), each run on a Tarvenix.Queue and on a Tarvenix.QueueDBL driven as
// Queue drives its private one. JScript objects have no destructor, so the releases are left out
// of the traces (queue_model.vbs sees them), and so are the rows whose elements call back.
// Runs after prelude.js; prints only FAIL lines and the closing "DONE: N passed, M failed".

// Add, as Queue has it or as Queue passes it on: at the tail. Retrieve, as Queue has it or as
// Queue makes it of its inner queue's members.
var asQueue = {
  make: function () { return new ActiveXObject("Tarvenix.Queue"); },
  put: function (c, x) { c.Add(x); },
  take: function (c) { return c.Retrieve(); }
};
var asInner = {
  make: function () { return new ActiveXObject("Tarvenix.QueueDBL"); },
  put: function (c, x) { c.Add(x, 0); },
  take: function (c) {
    if (c.Count <= 0) return null;
    var x = c.FirstElement;
    c.Remove(1);
    return x;
  }
};

// Runs one row's ops with `how` and returns the trace.
function run(ops, how) {
  var trace = [], held = {}, c = how.make();
  var tokens = ops.split(" ");
  for (var t = 0; t < tokens.length; t++) {
    var op = tokens[t], name = op.charAt(0), kind = op.substring(1);
    if (op == "end") {
      trace.push("end");
      c = null;
    } else if (op == "r") {
      var x = how.take(c);
      trace.push((x === null ? "-" : x.name) + "/" + c.Count);
    } else if (op == "5+") {
      try {
        how.put(c, 5);
        trace.push("!0/" + c.Count);
      } catch (e) {
        trace.push("!" + (e.number == -2147352571 ? "type" : e.number) + "/" + c.Count);  // DISP_E_TYPEMISMATCH
      }
    } else if (kind == "+") {
      how.put(c, name == "0" ? null : held.hasOwnProperty(name) ? held[name] : { name: name });
      trace.push(c.Count);
    } else if (kind == "^") {
      held[name] = { name: name };
    } else if (kind == ".") {
      delete held[name];
    } else {
      trace.push("?" + op);
    }
  }
  return trace.join(" ");
}

var fso = new ActiveXObject("Scripting.FileSystemObject");
var rows = fso.OpenTextFile(WScript.ScriptFullName + ".rows");  // the build's copy of queue_model.rows
var count = 0;
while (!rows.AtEndOfStream) {
  var line = rows.ReadLine().replace(/^\s+|\s+$/g, "");
  var bar = line.indexOf("|");
  if (bar < 0 || line.charAt(0) == "#") continue;
  var ops = line.substring(0, bar).replace(/\s+$/, "");
  if (/[A-Z]/.test(ops)) continue;  // an element that calls back on its release
  var expected = line.substring(bar + 1).replace(/^\s+/, "").split(" ");
  var kept = [];
  for (var i = 0; i < expected.length; i++) {
    if (expected[i].charAt(0) != "~") kept.push(expected[i]);
  }
  expected = kept.join(" ");
  count++;
  var got = run(ops, asQueue);
  check(got == expected, "Queue    [" + ops + "]: " + got + ", expected " + expected);
  got = run(ops, asInner);
  check(got == expected, "QueueDBL [" + ops + "]: " + got + ", expected " + expected);
}
rows.Close();
check(count > 0, "no row read from queue_model.rows");

finish();
