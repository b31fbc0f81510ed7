// work_queue.js: a queue of jobs on Tarvenix.QueueDBL.
// Normal jobs wait in line at the tail; urgent ones jump the line at the head. A worker takes
// jobs from the head; a job still waiting can be cancelled from the tail.
//   cscript //nologo work_queue.js

// The end flag of Add and Remove: 1 = the head, 0 = the tail (omitted: the head).
var AT_HEAD = 1, AT_TAIL = 0;

// Any script object can be an element; the queue only holds a reference to it.
function Job(name) {
  this.name = name;
}
Job.prototype.run = function () {
  WScript.Echo("  running: " + this.name);
};

var jobs = new ActiveXObject("Tarvenix.QueueDBL");

jobs.Add(new Job("send the newsletter"), AT_TAIL);
jobs.Add(new Job("rebuild the search index"), AT_TAIL);
jobs.Add(new Job("archive old logs"), AT_TAIL);
jobs.Add(new Job("restart the web server"), AT_HEAD);   // urgent
WScript.Echo(jobs.Count + " jobs waiting; next: " + jobs.FirstElement.name +
             "; last: " + jobs.LastElement.name);

// Reading an end does not take the job out; Remove for the same end does.
var job = jobs.LastElement;
jobs.Remove(AT_TAIL);
WScript.Echo("cancelled: " + job.name);

// The worker: take the job at the head, then run it.
while (jobs.Count > 0) {
  job = jobs.FirstElement;
  jobs.Remove(AT_HEAD);
  job.run();
  if (job.name === "restart the web server") {
    jobs.Add(new Job("clear the page cache"), AT_HEAD);  // urgent follow-up, runs next
  }
}
WScript.Echo("all done; " + jobs.Count + " jobs waiting");
