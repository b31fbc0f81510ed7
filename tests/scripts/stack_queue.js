// Queue and Stack from JScript: order, null and repeated elements, the errors a script sees
// (e.number is the negative HRESULT), and a Stack Count written by the client.
// Runs after prelude.js; prints only FAIL lines and the closing "DONE: N passed, M failed".

// The error f raises, as "number:description" ("0:" when it succeeds).
function errorOf(f) {
  try {
    f();
    return "0:";
  } catch (e) {
    return e.number + ":" + e.description;
  }
}

var SUBSCRIPT = "-2146828279:Subscript out of range";  // 0x800A0009

// Runs ops against a container: a letter puts a new object of that name, "n" puts null,
// "-" takes one. Returns the names taken ("0" for null) and, after "/", Count after each op.
function run(c, ops, put, take) {
  var taken = "", counts = "";
  for (var i = 0; i < ops.length; i++) {
    var op = ops.charAt(i);
    if (op == "-") {
      var x = c[take]();
      taken += x === null ? "0" : x.name;
    } else {
      c[put](op == "n" ? null : { name: op });
    }
    counts += c.Count;
  }
  return taken + "/" + counts;
}

// --- Order, null when empty, null elements, Count after every op.
var rows = [
  ["abc---", "abc/123210", "cba/123210"],
  ["ab-c--", "abc/121210", "bca/121210"],
  ["---a-", "000a/00010", "000a/00010"],
  ["na---", "0a0/12100", "a00/12100"]
];
for (var i = 0; i < rows.length; i++) {
  var got = run(new ActiveXObject("Tarvenix.Queue"), rows[i][0], "Add", "Retrieve");
  check(got == rows[i][1], "Queue " + rows[i][0] + ": " + got + ", expected " + rows[i][1]);
  got = run(new ActiveXObject("Tarvenix.Stack"), rows[i][0], "Push", "Pop");
  check(got == rows[i][2], "Stack " + rows[i][0] + ": " + got + ", expected " + rows[i][2]);
}

// --- The same object twice comes back twice, as the object that went in.
var a = { name: "a" };
var q = new ActiveXObject("Tarvenix.Queue");
var s = new ActiveXObject("Tarvenix.Stack");
q.Add(a); q.Add(a);
s.Push(a); s.Push(a);
check(q.Retrieve() === a && q.Retrieve() === a && q.Retrieve() === null, "Queue: the same object twice");
check(s.Pop() === a && s.Pop() === a && s.Pop() === null, "Stack: the same object twice");

// --- Queue.Count is read-only; a non-object element is refused.
var got = errorOf(function () { q.Count = 3; });
check(got == "-2147352573:" && q.Count === 0, "Queue Count = 3: " + got);  // DISP_E_MEMBERNOTFOUND
got = errorOf(function () { q.Add(5); }) + " " + errorOf(function () { s.Push("x"); });
check(got == "-2147352571: -2147352571:", "Add(5), Push(\"x\"): " + got);  // DISP_E_TYPEMISMATCH
check(q.Count === 0 && s.Count === 0, "Count unchanged after a refused element");

// --- Count written to 0 with C, B, A held: D goes to the bottom.
s = new ActiveXObject("Tarvenix.Stack");
run(s, "ABC", "Push", "Pop");
s.Count = 0;
s.Push({ name: "D" });
check(s.Count === 1, "Count 1 after pushing D");
check(run(s, "--", "Push", "Pop") == "C0/00", "next Pop returns C, the one after null");

// --- A positive Count on an empty stack: Pop and Push fail with error 9, Count kept.
s = new ActiveXObject("Tarvenix.Stack");
s.Count = 4;
got = errorOf(function () { s.Pop(); });
check(got == SUBSCRIPT && s.Count === 4, "Pop with Count 4 on an empty stack: " + got);
got = errorOf(function () { s.Push({ name: "x" }); });
check(got == SUBSCRIPT && s.Count === 4, "Push with Count 4 on an empty stack: " + got);

// --- A negative Count: Pop returns null and changes nothing.
s = new ActiveXObject("Tarvenix.Stack");
s.Push(a);
s.Count = -3;
check(s.Pop() === null && s.Count === -3, "Pop with a negative Count");

// --- Count at 2147483647: a successful Push wraps it to -2147483648.
s.Count = 2147483647;
got = errorOf(function () { s.Push({ name: "b" }); });
check(got == "0:" && s.Count === -2147483648, "Count wraps on Push: " + got + ", Count " + s.Count);

finish();
