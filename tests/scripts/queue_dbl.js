// QueueDBL and QueueDBLItem from JScript: ends and flags, null elements, object members set to
// null, errors as a script sees them, and a client-written Count.
// Runs after prelude.js; prints only FAIL lines and the closing "DONE: N passed, M failed".

function newQueue() { return new ActiveXObject("Tarvenix.QueueDBL"); }
function job(name) { return { name: name }; }

// Drains q from the head, returning the element names in the order they came out.
function drainNames(q) {
  var names = [];
  while (q.Count > 0) {
    names.push(q.FirstElement.name);
    q.Remove(1);
  }
  return names.join(" ");
}

// The cases run inside one try, so that an unexpected error still ends with the closing line.
try {
  var q, a = job("a"), b = job("b"), i;

  // --- Omitted flags mean the head; tail adds read from the head come out first in, first out.
  q = newQueue();
  q.Add(job("a")); q.Add(job("b")); q.Add(job("c"));
  check(drainNames(q) === "c b a", "omitted flags: last in, first out");
  q = newQueue();
  q.Add(job("a"), 0); q.Add(job("b"), 0); q.Add(job("c"), 0);
  check(drainNames(q) === "a b c", "Add(e, 0) with FirstElement and Remove(1): first in, first out");

  // --- Only the lowest bit of the flag counts.
  var flags = [
    [1, true], [3, true], [-1, true], [0, false], [2, false], [-2, false], ["1", true], ["0", false]
  ];
  for (i = 0; i < flags.length; i++) {
    var flag = flags[i][0], head = flags[i][1], label = "flag " + typeof flag + " " + flag;
    q = newQueue();
    q.Add(a, 1);
    q.Add(b, flag);
    check(q.FirstElement === (head ? b : a) && q.LastElement === (head ? a : b),
          label + " adds at the " + (head ? "head" : "tail"));
    q.Remove(flag);
    check(q.Count === 1 && q.FirstElement === a && q.LastElement === a, label + " removes at the same end");
  }
  q = newQueue();
  q.Add(a); q.Add(b);
  q.Remove();
  check(q.Count === 1 && q.FirstElement === a, "Remove() takes the head");

  // --- null is an element: counted, and read back as null.
  q = newQueue();
  q.Add(null);
  q.Add(a, 0);
  check(q.Count === 2, "null is counted");
  check(q.FirstElement === null, "FirstElement is null for a null element");
  check(q.LastElement === a, "the element behind it is still there");

  // --- QueueDBLItem members: assigning an object sets them, assigning null clears them.
  var it = new ActiveXObject("Tarvenix.QueueDBLItem");
  var it2 = new ActiveXObject("Tarvenix.QueueDBLItem");
  check(it.Data === null && it.NextElement === null && it.PrevElement === null, "a new item is all null");
  it.Data = a;
  it.NextElement = it2;
  it2.PrevElement = it;
  check(it.Data === a && it.Data.name === "a", "item.Data = obj stores the object");
  check(it.NextElement === it2 && it2.PrevElement === it, "link members store the items");
  it.NextElement = null;
  it.Data = null;
  check(it.NextElement === null && it.Data === null, "assigning null clears the members");
  check(it2.PrevElement === it, "the other item keeps its own link");
  checkThrows(function () { it.NextElement = a; }, -2147352571, undefined,
              "a link member given an object that is not an item");
  check(it.NextElement === null, "the refused assignment changed nothing");

  // --- Bad input: the error arrives and the queue is unchanged.
  q = newQueue();
  q.Add(a);
  checkThrows(function () { q.Add(); }, -2147352561, undefined, "Add() without the required argument");
  checkThrows(function () { q.Add(a, 1, 2); }, -2147352562, undefined, "Add with too many arguments");
  checkThrows(function () { q.Remove(1, 2); }, -2147352562, undefined, "Remove with too many arguments");
  checkThrows(function () { q.Add(a, "abc"); }, -2147352571, undefined, "a flag string that is not a number");
  checkThrows(function () { q.Frobnicate(); }, -2146827850, "Object doesn't support this property or method",
              "an unknown method");
  check(q.Count === 1 && q.FirstElement === a, "no bad call changed the queue");

  q = newQueue();
  q.Count = 2;
  checkThrows(function () { q.Remove(); }, -2146828197, "Object variable not set",
              "Remove on a written Count with no links");
  checkThrows(function () { return q.FirstElement; }, -2146828197, "Object variable not set",
              "FirstElement on a written Count with no links");
  checkThrows(function () { q.Add(a, 0); }, -2146828197, "Object variable not set",
              "Add at the tail on a written Count with no links");
  check(q.Count === 2, "the failures leave Count as written");

  // --- Written Count.
  q = newQueue();
  q.Add(a, 0); q.Add(b, 0);
  q.Count = -1;
  check(q.FirstElement === null && q.LastElement === null, "Count -1: both ends read as null");
  q.Remove();
  check(q.Count === -2, "Count -1: Remove lowers it to -2");
  q.Count = 1;
  check(q.FirstElement === b, "Count -1: the Remove unlinked the head");

  q = newQueue();
  q.Add(a);
  q.Count = 2147483647;
  q.Add(b);
  check(q.Count === -2147483648, "Add on the largest Count wraps to the smallest");
} catch (e) {
  check(false, "unexpected error " + e.number + ": " + e.description);
}

finish();
