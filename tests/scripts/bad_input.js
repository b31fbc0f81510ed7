// Bad input from JScript on all eight classes: every parameter kind given a value of the wrong
// type (strings that are not numbers, null, safe arrays, script objects and objects of the wrong
// interface), numbers beyond the 32-bit and the float range, missing and extra arguments, a value
// put where only a reference is taken, unknown members, and the null-reference failures. Each row
// must throw the error number a script author sees (a negative HRESULT) and leave every object as
// it was. Then the values JScript hands over by the usual rules (undefined as 0, "" or null; null
// as the null reference; the infinities and NaN as floats) are taken as such.
// Runs after prelude.js; prints only FAIL lines and the closing "DONE: N passed, M failed".

var TYPE_MISMATCH = -2147352571;       // DISP_E_TYPEMISMATCH
var OVERFLOW = -2147352566;            // DISP_E_OVERFLOW
var PARAM_NOT_OPTIONAL = -2147352561;  // DISP_E_PARAMNOTOPTIONAL
var BAD_PARAM_COUNT = -2147352562;     // DISP_E_BADPARAMCOUNT
var MEMBER_NOT_FOUND = -2147352573;    // DISP_E_MEMBERNOTFOUND: no such kind of access
var UNKNOWN_NAME = -2147352570;        // DISP_E_UNKNOWNNAME: a put on a name the object lacks
var NO_SUCH_METHOD = -2146827850;      // 0x800A01B6: a call of a name the object lacks
var OBJECT_NOT_SET = -2146828197;      // 0x800A005B
var SUBSCRIPT = -2146828279;           // 0x800A0009

function make(name) { return new ActiveXObject("Tarvenix." + name); }

try {
  // --- The objects the rows work on, each holding something a failed call could disturb.
  var a = { name: "a" }, b = { name: "b" }, x;
  var d = new ActiveXObject("Scripting.Dictionary");
  d.Add("x", 1);
  var safeArray = d.Keys();  // a VT_ARRAY, unlike a JScript array, which is an object

  var s = make("Stack"); s.Push(a);
  var qu = make("Queue"); qu.Add(a);
  var q = make("QueueDBL"); q.Add(a, 0); q.Add(b, 0);
  var it = make("QueueDBLItem"), it2 = make("QueueDBLItem");
  it.Data = a; it.NextElement = it2;
  var h = make("Heap"); h.Add(a, 1, "k"); h.Add(b, 2, "m");
  var top = h.TopNode;
  var h2 = make("Heap2"); h2.Add(a, 1, "k"); h2.Add(b, 2, "m");
  var top2 = h2.TopNode;
  var n = make("HeapNode"), nl = make("HeapNode");
  n.Value = 2.5; n.ItemKey = "key"; n.Item = a; n.LeftChild = nl;
  var n2 = make("HeapNode2"), nl2 = make("HeapNode2");
  n2.Value = 2.5; n2.ItemKey = "key"; n2.Item = a; n2.LeftChild = nl2;
  // The states where the library reports a null reference: empty trees, and Counts written by
  // the client that no links back.
  var he = make("Heap"), he2 = make("Heap2");
  var qw = make("QueueDBL"); qw.Count = 2;
  var hw = make("Heap"); hw.Count = 3;
  var sw = make("Stack"); sw.Count = 1;

  function describe(node) { return node.Value + "/" + node.ItemKey + "/" + node.Item.name; }

  // Everything a row could change, one part per object.
  function snapshot() {
    try {
      return [
        "Stack " + s.Count,
        "Queue " + qu.Count,
        "QueueDBL " + q.Count + " " + q.FirstElement.name + " " + q.LastElement.name,
        "QueueDBLItem " + it.Data.name + " " + (it.NextElement === it2) + " " + (it.PrevElement === null),
        "Heap " + h.Count + " " + (h.TopNode === top) + " " + describe(top) + " " + (top.LeftChild === null) +
            " " + describe(top.RightChild),
        "Heap2 " + h2.Count + " " + (h2.TopNode === top2) + " " + describe(top2) + " " + describe(top2.RightChild),
        "HeapNode " + describe(n) + " " + (n.LeftChild === nl) + " " + (n.RightChild === null) +
            " " + (n.ParentNode === null),
        "HeapNode2 " + describe(n2) + " " + (n2.LeftChild === nl2) + " " + (n2.RightChild === null),
        "written " + qw.Count + " " + hw.Count + " " + sw.Count + " " + he.Count + " " + he2.Count +
            " " + (he.TopNode === null) + " " + (he2.TopNode === null)
      ];
    } catch (e) {
      return ["error " + e.number + " reading the state"];
    }
  }

  function difference(was, now) {
    var out = [];
    for (var i = 0; i < Math.max(was.length, now.length); i++) {
      if (was[i] !== now[i]) out.push("[" + was[i] + " -> " + now[i] + "]");
    }
    return out.join(" ");
  }

  var baseline = snapshot();
  check(baseline.length > 1, "the state reads back: " + baseline.join("; "));

  // --- Rows: the call, the number it must throw, what it is. A change of the state is reported
  // once: the changed state is the one the next rows are held to.
  function run(group, rows) {
    for (var i = 0; i < rows.length; i++) {
      var f = rows[i][0], number = rows[i][1], label = group + ": " + rows[i][2], got;
      try {
        f();
        got = "no error";
      } catch (e) {
        got = e.number;
      }
      check(got === number, label + ": " + got + ", expected " + number);
      var now = snapshot(), changes = difference(baseline, now);
      check(changes === "", label + ": changed " + changes);
      baseline = now;
    }
  }

  run("Stack", [
    [function () { s.Push(); }, PARAM_NOT_OPTIONAL, "Push()"],
    [function () { s.Push(a, b); }, BAD_PARAM_COUNT, "Push with an extra argument"],
    [function () { s.Pop(1); }, BAD_PARAM_COUNT, "Pop with an argument"],
    [function () { s.Push("abc"); }, TYPE_MISMATCH, "a string as the element"],
    [function () { s.Push(5); }, TYPE_MISMATCH, "a number as the element"],
    [function () { s.Push(safeArray); }, TYPE_MISMATCH, "a safe array as the element"],
    [function () { s.Count = "abc"; }, TYPE_MISMATCH, "Count = a string that is not a number"],
    [function () { s.Count = null; }, TYPE_MISMATCH, "Count = null"],
    [function () { s.Count = safeArray; }, TYPE_MISMATCH, "Count = a safe array"],
    [function () { s.Count = ["x"]; }, TYPE_MISMATCH, "Count = an array whose text is not a number"],
    [function () { s.Count = d; }, TYPE_MISMATCH, "Count = a Dictionary"],
    [function () { s.Count = a; }, TYPE_MISMATCH, "Count = a script object"],
    [function () { s.Count = 2147483648; }, OVERFLOW, "Count = 2^31"],
    [function () { s.Count = -3e9; }, OVERFLOW, "Count = -3e9"],
    [function () { s.Count = -Infinity; }, OVERFLOW, "Count = -Infinity"],
    [function () { s.Add(a); }, NO_SUCH_METHOD, "an unknown method (Add)"],
    [function () { s.Nope = 1; }, UNKNOWN_NAME, "a put on an unknown name"],
    [function () { sw.Pop(); }, SUBSCRIPT, "Pop on a written Count with no elements"]
  ]);

  run("Queue", [
    [function () { qu.Add(); }, PARAM_NOT_OPTIONAL, "Add()"],
    [function () { qu.Add(a, b); }, BAD_PARAM_COUNT, "Add with an extra argument"],
    [function () { qu.Retrieve(1); }, BAD_PARAM_COUNT, "Retrieve with an argument"],
    [function () { qu.Add("abc"); }, TYPE_MISMATCH, "a string as the element"],
    [function () { qu.Add(safeArray); }, TYPE_MISMATCH, "a safe array as the element"],
    [function () { qu.Count = 5; }, MEMBER_NOT_FOUND, "Count is read-only"],
    [function () { qu.Remove(); }, NO_SUCH_METHOD, "an unknown method (Remove)"]
  ]);

  run("QueueDBL", [
    [function () { q.Add(); }, PARAM_NOT_OPTIONAL, "Add()"],
    [function () { q.Add(a, 1, 2); }, BAD_PARAM_COUNT, "Add with an extra argument"],
    [function () { q.Remove(1, 2); }, BAD_PARAM_COUNT, "Remove with an extra argument"],
    [function () { q.Add(5); }, TYPE_MISMATCH, "a number as the element"],
    [function () { q.Add(a, "abc"); }, TYPE_MISMATCH, "a flag string that is not a number"],
    [function () { q.Add(a, null); }, TYPE_MISMATCH, "a null flag"],
    [function () { q.Add(a, safeArray); }, TYPE_MISMATCH, "a safe array flag"],
    [function () { q.Add(a, d); }, TYPE_MISMATCH, "a Dictionary flag"],
    [function () { q.Add(a, 99999999999); }, OVERFLOW, "a flag beyond 32 bits"],
    [function () { q.Add(a, Infinity); }, OVERFLOW, "an infinite flag"],
    [function () { q.Remove("abc"); }, TYPE_MISMATCH, "Remove: a flag string that is not a number"],
    [function () { q.Remove(null); }, TYPE_MISMATCH, "Remove: a null flag"],
    [function () { q.Remove(1e10); }, OVERFLOW, "Remove: a flag beyond 32 bits"],
    [function () { q.Count = "zz"; }, TYPE_MISMATCH, "Count = a string that is not a number"],
    [function () { q.Count = 1e10; }, OVERFLOW, "Count = 1e10"],
    [function () { q.FirstElement = a; }, MEMBER_NOT_FOUND, "FirstElement is read-only"],
    [function () { q.Frobnicate(); }, NO_SUCH_METHOD, "an unknown method"],
    [function () { qw.Remove(); }, OBJECT_NOT_SET, "Remove on a written Count with no links"],
    [function () { return qw.LastElement; }, OBJECT_NOT_SET, "LastElement on a written Count with no links"]
  ]);

  run("QueueDBLItem", [
    [function () { it.Data = 5; }, MEMBER_NOT_FOUND, "Data = a number (Data takes only references)"],
    [function () { it.Data = "abc"; }, MEMBER_NOT_FOUND, "Data = a string"],
    [function () { it.Data = safeArray; }, MEMBER_NOT_FOUND, "Data = a safe array"],
    [function () { it.NextElement = 5; }, MEMBER_NOT_FOUND, "NextElement = a number"],
    [function () { it.NextElement = d; }, TYPE_MISMATCH, "a Dictionary as NextElement"],
    [function () { it.PrevElement = a; }, TYPE_MISMATCH, "a script object as PrevElement"],
    [function () { it.NextElement = n; }, TYPE_MISMATCH, "a HeapNode as NextElement"],
    [function () { return it.Data(1); }, BAD_PARAM_COUNT, "Data with an argument"],
    [function () { it.Nope = 1; }, UNKNOWN_NAME, "a put on an unknown name"]
  ]);

  // Heap and Heap2 share their members: the same rows run on both.
  function treeRows(t, otherNode) {
    return [
      [function () { t.Add(); }, PARAM_NOT_OPTIONAL, "Add()"],
      [function () { t.Add(a, 1); }, PARAM_NOT_OPTIONAL, "Add without its key"],
      [function () { t.Add(a, 1, "k", 1); }, BAD_PARAM_COUNT, "Add with an extra argument"],
      [function () { t.Add("abc", 1, "k"); }, TYPE_MISMATCH, "a string as the element"],
      [function () { t.Add(safeArray, 1, "k"); }, TYPE_MISMATCH, "a safe array as the element"],
      [function () { t.Add(a, "abc", "k"); }, TYPE_MISMATCH, "a Value string that is not a number"],
      [function () { t.Add(a, null, "k"); }, TYPE_MISMATCH, "a null Value"],
      [function () { t.Add(a, safeArray, "k"); }, TYPE_MISMATCH, "a safe array Value"],
      [function () { t.Add(a, d, "k"); }, TYPE_MISMATCH, "a Dictionary Value"],
      [function () { t.Add(a, 1e300, "k"); }, OVERFLOW, "a Value beyond the float range"],
      [function () { t.Add(a, -1e300, "k"); }, OVERFLOW, "a Value beyond the float range, negative"],
      [function () { t.Add(a, "1e300", "k"); }, OVERFLOW, "a Value string beyond the float range"],
      [function () { t.Add(a, 1, null); }, TYPE_MISMATCH, "a null key"],
      [function () { t.Add(a, 1, safeArray); }, TYPE_MISMATCH, "a safe array key"],
      [function () { t.Add(a, 1, d); }, TYPE_MISMATCH, "a Dictionary key"],
      [function () { t.Delete("k"); }, PARAM_NOT_OPTIONAL, "Delete without its Value"],
      [function () { t.Delete("k", 1, 2); }, BAD_PARAM_COUNT, "Delete with an extra argument"],
      [function () { t.Delete("k", "abc"); }, TYPE_MISMATCH, "Delete: a Value that is not a number"],
      [function () { t.Delete("k", 1e300); }, OVERFLOW, "Delete: a Value beyond the float range"],
      [function () { t.Delete(null, 1); }, TYPE_MISMATCH, "Delete: a null key"],
      [function () { t.FindInHeap(1); }, PARAM_NOT_OPTIONAL, "FindInHeap without its key"],
      [function () { t.FindInHeap(1e300, "k"); }, OVERFLOW, "FindInHeap: a Value beyond the float range"],
      [function () { t.FindInHeap(1, null); }, TYPE_MISMATCH, "FindInHeap: a null key"],
      [function () { t.FindFreeSpace(1); }, PARAM_NOT_OPTIONAL, "FindFreeSpace without LeftOrRight"],
      [function () { t.FindFreeSpace(1e300, 0); }, OVERFLOW, "FindFreeSpace: a Value beyond the float range"],
      [function () { t.GetLeftMostElement(1); }, BAD_PARAM_COUNT, "GetLeftMostElement with an argument"],
      [function () { t.TopNode = 5; }, MEMBER_NOT_FOUND, "TopNode = a number (TopNode takes only references)"],
      [function () { t.TopNode = d; }, TYPE_MISMATCH, "a Dictionary as TopNode"],
      [function () { t.TopNode = otherNode; }, TYPE_MISMATCH, "the other tree's node as TopNode"],
      [function () { t.Count = "abc"; }, TYPE_MISMATCH, "Count = a string that is not a number"],
      [function () { t.Count = 1e10; }, OVERFLOW, "Count = 1e10"],
      [function () { t.Nope(1); }, NO_SUCH_METHOD, "an unknown method"]
    ];
  }
  run("Heap", treeRows(h, top2));
  run("Heap2", treeRows(h2, top));

  function emptyTreeRows(t) {
    return [
      [function () { t.Delete("k", 1); }, OBJECT_NOT_SET, "Delete"],
      [function () { t.FindInHeap(1, "k"); }, OBJECT_NOT_SET, "FindInHeap"],
      [function () { t.FindFreeSpace(1, 0); }, OBJECT_NOT_SET, "FindFreeSpace"]
    ];
  }
  run("Heap, empty", emptyTreeRows(he));
  run("Heap2, empty", emptyTreeRows(he2));
  run("Heap", [
    [function () { h.DestroyHeap(1); }, BAD_PARAM_COUNT, "DestroyHeap with an argument"],
    [function () { hw.DestroyHeap(); }, OBJECT_NOT_SET, "DestroyHeap on a written Count with no TopNode"]
  ]);
  run("Heap2", [[function () { h2.DestroyHeap(); }, NO_SUCH_METHOD, "Heap2 has no DestroyHeap"]]);

  // HeapNode and HeapNode2 share their members but ParentNode.
  function nodeRows(node, otherNode) {
    return [
      [function () { node.Item = 5; }, MEMBER_NOT_FOUND, "Item = a number (Item takes only references)"],
      [function () { node.Item = "abc"; }, MEMBER_NOT_FOUND, "Item = a string"],
      [function () { node.Item = safeArray; }, MEMBER_NOT_FOUND, "Item = a safe array"],
      [function () { node.LeftChild = 5; }, MEMBER_NOT_FOUND, "LeftChild = a number"],
      [function () { node.LeftChild = d; }, TYPE_MISMATCH, "a Dictionary as LeftChild"],
      [function () { node.RightChild = a; }, TYPE_MISMATCH, "a script object as RightChild"],
      [function () { node.RightChild = otherNode; }, TYPE_MISMATCH, "the other kind of node as RightChild"],
      [function () { node.Value = "abc"; }, TYPE_MISMATCH, "Value = a string that is not a number"],
      [function () { node.Value = null; }, TYPE_MISMATCH, "Value = null"],
      [function () { node.Value = safeArray; }, TYPE_MISMATCH, "Value = a safe array"],
      [function () { node.Value = ["x"]; }, TYPE_MISMATCH, "Value = an array whose text is not a number"],
      [function () { node.Value = d; }, TYPE_MISMATCH, "Value = a Dictionary"],
      [function () { node.Value = 1e300; }, OVERFLOW, "Value = 1e300"],
      [function () { node.Value = -1e300; }, OVERFLOW, "Value = -1e300"],
      [function () { node.ItemKey = null; }, TYPE_MISMATCH, "ItemKey = null"],
      [function () { node.ItemKey = safeArray; }, TYPE_MISMATCH, "ItemKey = a safe array"],
      [function () { node.ItemKey = d; }, TYPE_MISMATCH, "ItemKey = a Dictionary"],
      [function () { return node.Value(1); }, BAD_PARAM_COUNT, "Value with an argument"],
      [function () { node.Nope = 1; }, UNKNOWN_NAME, "a put on an unknown name"]
    ];
  }
  run("HeapNode", nodeRows(n, n2));
  run("HeapNode2", nodeRows(n2, n));
  run("HeapNode", [
    [function () { n.ParentNode = 5; }, MEMBER_NOT_FOUND, "ParentNode = a number"],
    [function () { n.ParentNode = d; }, TYPE_MISMATCH, "a Dictionary as ParentNode"],
    [function () { n.ParentNode = n2; }, TYPE_MISMATCH, "a HeapNode2 as ParentNode"]
  ]);
  run("HeapNode2", [[function () { n2.ParentNode = n2; }, UNKNOWN_NAME, "HeapNode2 has no ParentNode"]]);

  // After all of it, the contents come out as they went in.
  check(s.Pop() === a && s.Count === 0, "Stack: the element pushed before the rows pops");
  check(qu.Retrieve() === a && qu.Count === 0, "Queue: the element added before the rows comes out");
  check(h.FindInHeap(2, "m").Item === b && h2.FindInHeap(2, "m").Item === b, "trees: the second entry is found");

  // --- Values JScript hands over by the usual rules are taken, not refused.
  function accepted(label, f) {
    var ok;
    try {
      ok = f();
    } catch (e) {
      ok = "error " + e.number;
    }
    check(ok === true, "accepted: " + label + (ok === false ? "" : ": " + ok));
  }
  accepted("an undefined flag adds at the tail", function () {
    var t = make("QueueDBL");
    t.Add(a); t.Add(b, undefined);
    return t.LastElement === b;
  });
  accepted("Count = undefined is 0", function () {
    var t = make("Stack");
    t.Count = undefined;
    return t.Count === 0;
  });
  accepted("Push(undefined) and Push(null) push the null reference", function () {
    var t = make("Stack");
    t.Push(undefined); t.Push(null);
    return t.Count === 2 && t.Pop() === null && t.Pop() === null;
  });
  accepted("Add(null, undefined, undefined): Value 0, the empty key", function () {
    var t = make("Heap");
    t.Add(null, undefined, undefined);
    return t.Count === 1 && t.TopNode.Value === 0 && t.TopNode.ItemKey === "" && t.TopNode.Item === null;
  });
  accepted("Item = null clears it", function () {
    var t = make("HeapNode");
    t.Item = a; t.Item = null;
    return t.Item === null;
  });
  accepted("Value = Infinity, -Infinity and NaN are kept", function () {
    var t = make("HeapNode2");
    t.Value = Infinity;
    var up = t.Value;
    t.Value = -Infinity;
    var down = t.Value;
    t.Value = NaN;
    return up === Infinity && down === -Infinity && isNaN(t.Value);
  });
} catch (e) {
  check(false, "unexpected error " + e.number + " (" + e.description + ")");
}

finish();
