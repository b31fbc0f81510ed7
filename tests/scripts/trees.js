// Heap and Heap2 (with HeapNode and HeapNode2) from JScript: priority order and ties, Boolean
// answers, NaN and the infinities as values, object members set to null, and errors as a script
// sees them. The cases the two trees share run once for each ProgID.
// Runs after prelude.js; prints only FAIL lines and the closing "DONE: N passed, M failed".

var OBJECT_NOT_SET = -2146828197;     // 0x800A005B
var TYPE_MISMATCH = -2147352571;      // DISP_E_TYPEMISMATCH
var OVERFLOW = -2147352566;           // DISP_E_OVERFLOW
var PARAM_NOT_OPTIONAL = -2147352561; // DISP_E_PARAMNOTOPTIONAL
var BAD_PARAM_COUNT = -2147352562;    // DISP_E_BADPARAMCOUNT
var UNKNOWN_NAME = -2147352570;       // DISP_E_UNKNOWNNAME
var FLOAT_OF_0_1 = 0.10000000149011612; // 0.1 stored as a 32-bit float

function task(name) { return { name: name }; }

// Tree: its ProgID, its node's, and the other tree's node's.
var trees = [
  ["Tarvenix.Heap", "Tarvenix.HeapNode", "Tarvenix.HeapNode2"],
  ["Tarvenix.Heap2", "Tarvenix.HeapNode2", "Tarvenix.HeapNode"]
];

// The cases run inside one try, so that an unexpected error still ends with the closing line.
try {
  for (var t = 0; t < trees.length; t++) {
    var pid = trees[t][0], nodePid = trees[t][1], otherNodePid = trees[t][2];
    var h, n, i, a = task("a");

    // --- Priority order: the leftmost entry, deleted by its key and Value, comes out ascending;
    // of equal smallest values the leftmost is the one added last (e7, e5, e3 share 4).
    h = new ActiveXObject(pid);
    check(h.GetLeftMostElement() === null, pid + ": a new tree has no leftmost element");
    var values = [5, -2.5, 8, 4, 0, 4, 1e30, 4, -1e30, 3], added = true;
    for (i = 0; i < values.length; i++) {
      if (h.Add(task("e" + i), values[i], "e" + i) !== null) added = false;
    }
    check(added && h.Count === values.length, pid + ": Add returns null and counts each entry");
    var order = [], answers = true;
    while ((n = h.GetLeftMostElement()) !== null) {
      order.push(n.ItemKey + "=" + n.Item.name);
      var d = h.Delete(n.ItemKey, n.Value);
      if (d !== true) { answers = false; break; }
    }
    check(order.join(" ") === "e8=e8 e1=e1 e4=e4 e9=e9 e7=e7 e5=e5 e3=e3 e0=e0 e2=e2 e6=e6",
          pid + ": drain order " + order.join(" "));
    check(answers && h.Count === 0 && h.TopNode === null, pid + ": each Delete is true and the tree ends empty");

    // --- Delete answers false for a key in other letter case or another Value; FindFreeSpace
    // returns the node below which an entry would hang.
    h = new ActiveXObject(pid);
    h.Add(a, 5, "five");
    h.Add(a, 2.5, "low");
    check(h.Delete("FIVE", 5) === false && h.Delete("five", 2.5) === false && h.Count === 2,
          pid + ": Delete that matches nothing is false");
    check(h.FindFreeSpace(7, 0).ItemKey === "five" && h.FindFreeSpace(3, 0).ItemKey === "low",
          pid + ": FindFreeSpace finds where an entry would hang");
    check(h.FindInHeap(2.5, "low").Item === a, pid + ": FindInHeap finds the entry and its element");

    // --- NaN and the infinities are values like any other. NaN is never greater, so it hangs on
    // the left edge, and a NaN search matches by key alone.
    h = new ActiveXObject(pid);
    h.Add(task("five"), 5, "five");
    h.Add(task("nan"), NaN, "nan");
    h.Add(task("inf"), Infinity, "inf");
    n = h.GetLeftMostElement();
    check(n.ItemKey === "nan" && isNaN(n.Value), pid + ": the NaN entry is leftmost and reads back NaN");
    check(h.FindInHeap(NaN, "nan") === n, pid + ": FindInHeap with NaN finds it");
    check(h.TopNode.RightChild.Value === Infinity, pid + ": Infinity reads back and hangs on the right");
    check(h.Delete("nan", NaN) === true && h.Count === 2 && h.GetLeftMostElement().ItemKey === "five",
          pid + ": Delete with NaN removes it");

    // --- Errors: the exception's number, and the tree unchanged.
    h = new ActiveXObject(pid);
    checkThrows(function () { h.FindFreeSpace(1, 0); }, OBJECT_NOT_SET, "Object variable not set",
                pid + ": FindFreeSpace on an empty tree");
    checkThrows(function () { h.FindInHeap(1, "a"); }, OBJECT_NOT_SET, "Object variable not set",
                pid + ": FindInHeap on an empty tree");
    checkThrows(function () { h.Delete("a", 1); }, OBJECT_NOT_SET, "Object variable not set",
                pid + ": Delete on an empty tree");
    check(h.Count === 0 && h.TopNode === null, pid + ": the empty tree stays empty");
    h.Add(a, 5, "a");
    checkThrows(function () { h.Add(a, "abc", "k"); }, TYPE_MISMATCH, undefined, pid + ": a Value that is not a number");
    checkThrows(function () { h.Add(a, 1e300, "k"); }, OVERFLOW, undefined, pid + ": a Value beyond the float range");
    checkThrows(function () { h.Add(a, 5); }, PARAM_NOT_OPTIONAL, undefined, pid + ": Add without its key");
    checkThrows(function () { h.Add(a, 5, "k", 1); }, BAD_PARAM_COUNT, undefined, pid + ": Add with an extra argument");
    checkThrows(function () { h.TopNode = new ActiveXObject("Scripting.Dictionary"); }, TYPE_MISMATCH, undefined,
                pid + ": a Dictionary as TopNode");
    checkThrows(function () { h.TopNode = new ActiveXObject(otherNodePid); }, TYPE_MISMATCH, undefined,
                pid + ": the other tree's node as TopNode");
    check(h.Count === 1 && h.TopNode.ItemKey === "a" && h.TopNode.LeftChild === null,
          pid + ": no bad call changed the tree");

    // --- Node members: assigning an object sets them, assigning null clears them.
    n = new ActiveXObject(nodePid);
    var l = new ActiveXObject(nodePid);
    check(n.Value === 0 && n.ItemKey === "" && n.Item === null && n.LeftChild === null && n.RightChild === null,
          nodePid + ": a new node is empty");
    n.Value = 0.1;
    n.ItemKey = "key";
    n.Item = a;
    n.LeftChild = l;
    n.RightChild = l;
    check(n.Value === FLOAT_OF_0_1 && n.ItemKey === "key" && n.Item === a && n.LeftChild === l &&
          n.RightChild === l, nodePid + ": members read back what was stored");
    n.LeftChild = null;
    n.Item = null;
    check(n.LeftChild === null && n.Item === null && n.RightChild === l, nodePid + ": assigning null clears a member");
    checkThrows(function () { n.LeftChild = new ActiveXObject(otherNodePid); }, TYPE_MISMATCH, undefined,
                nodePid + ": the other tree's node as a child");
    checkThrows(function () { n.RightChild = a; }, TYPE_MISMATCH, undefined, nodePid + ": a script object as a child");
    check(n.LeftChild === null && n.RightChild === l, nodePid + ": the refused assignments changed nothing");

    // A node made by the script serves as TopNode; setting TopNode to null empties the tree.
    n = new ActiveXObject(nodePid);
    n.Value = 5;
    n.ItemKey = "mine";
    h = new ActiveXObject(pid);
    h.TopNode = n;
    h.Count = 1;
    h.Add(a, 7, "seven");
    check(h.FindInHeap(5, "mine") === n && n.RightChild.ItemKey === "seven", pid + ": walks go through the script's node");
    h.TopNode = null;
    check(h.TopNode === null && h.GetLeftMostElement() === null, pid + ": TopNode = null empties the tree");
  }

  // --- ParentNode exists on HeapNode only.
  var p = new ActiveXObject("Tarvenix.HeapNode"), q = new ActiveXObject("Tarvenix.HeapNode");
  p.ParentNode = q;
  check(p.ParentNode === q, "HeapNode: ParentNode reads back what was stored");
  p.ParentNode = null;
  check(p.ParentNode === null, "HeapNode: assigning null clears ParentNode");
  var p2 = new ActiveXObject("Tarvenix.HeapNode2");
  checkThrows(function () { p2.ParentNode = p2; }, UNKNOWN_NAME, undefined, "HeapNode2: there is no ParentNode");
} catch (e) {
  check(false, "unexpected error " + e.number + ": " + e.description);
}

finish();
