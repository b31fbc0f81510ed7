// scheduler.js: a priority scheduler on Tarvenix.Heap.
// Each task goes in with a priority (the Value: smaller runs sooner) and a key of its own: its
// name and a sequence number. The scheduler runs the task with the smallest priority first; a
// waiting task can be cancelled by its key and priority. Tarvenix.Heap2 takes the same calls, shown at the end.
//   cscript //nologo scheduler.js

// Any script object can be a task; the tree only holds a reference to it.
function task(name, action) {
  return { name: name, run: action };
}

// Add(task, priority, key). The key tells tasks of equal priority apart, and Delete needs it.
// Each (priority, key) pair must be unique: of two equal entries GetLeftMostElement returns the
// later while Delete removes the earlier, so a drain would run one task twice and drop the other.
// A sequence number in the key keeps even tasks of the same name and priority apart.
var sequence = 0;
function schedule(tree, priority, name) {
  var key = name + " #" + (++sequence);
  tree.Add(task(name, function () { return "done: " + name; }), priority, key);
  return key;
}

// Runs every task, smallest priority first. GetLeftMostElement only looks at the next entry
// (null when none is left); Delete(key, priority) takes it out.
function runAll(tree) {
  var node;
  while ((node = tree.GetLeftMostElement()) !== null) {
    tree.Delete(node.ItemKey, node.Value);
    WScript.Echo("  [" + node.Value + "] " + node.Item.run());
  }
}

var tasks = new ActiveXObject("Tarvenix.Heap");
schedule(tasks, 3, "rotate the logs");
schedule(tasks, 1, "renew the certificate");
var report = schedule(tasks, 5, "send the weekly report");
schedule(tasks, 2, "back up the database");
schedule(tasks, 2, "vacuum the database");   // same priority: added later, runs earlier
WScript.Echo(tasks.Count + " tasks; next: " + tasks.GetLeftMostElement().ItemKey);

// Cancel a task: FindInHeap(priority, key) finds it, Delete(key, priority) removes it and
// answers true, or false when nothing matches.
var node = tasks.FindInHeap(5, report);
WScript.Echo("cancelling: " + node.Item.name);
if (tasks.Delete(report, 5)) WScript.Echo("cancelled; " + tasks.Count + " left");
if (!tasks.Delete("no such task", 5)) WScript.Echo("nothing to cancel under that name");

// A failing call throws; its number is the HRESULT. An empty tree has nothing to search.
try {
  new ActiveXObject("Tarvenix.Heap").FindInHeap(1, "anything");
} catch (e) {
  WScript.Echo("an empty tree: " + e.description + " (" + e.number + ")");
}

runAll(tasks);

// Heap2: the same tree without parent links in its nodes, and the same calls.
tasks = new ActiveXObject("Tarvenix.Heap2");
schedule(tasks, 10, "water the plants");
schedule(tasks, 0.5, "feed the cat");
schedule(tasks, 10, "open the windows");
runAll(tasks);
