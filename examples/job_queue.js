// A job queue: producers add JScript objects to a Tarvenix.Queue, and a worker takes them out
// in the order they arrived. The queue holds the job objects themselves, so each one comes back
// with its own data and methods.

// A job: a name and the work to do.
function Job(name, work) {
  this.name = name;
  this.run = work;
}

var jobs = new ActiveXObject("Tarvenix.Queue");
var total = 0;

// Queue three jobs; they work on one running total, so their order matters.
jobs.Add(new Job("load", function () { total += 10; return "loaded 10"; }));
jobs.Add(new Job("scale", function () { total *= 3; return "scaled to " + total; }));
jobs.Add(new Job("report", function () { return "total is " + total; }));
WScript.Echo("queued: " + jobs.Count);

// The worker: take the oldest job while there is one. Count says how many are waiting;
// Retrieve on an empty queue would return null.
while (jobs.Count > 0) {
  var job = jobs.Retrieve();
  WScript.Echo(job.name + ": " + job.run());
}

WScript.Echo("left in the queue: " + jobs.Count + ", next: " + jobs.Retrieve());
