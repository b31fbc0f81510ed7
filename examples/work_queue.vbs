' work_queue.vbs: a queue of jobs on Tarvenix.QueueDBL.
' Normal jobs wait in line at the tail; urgent ones jump the line at the head. A worker takes
' jobs from the head; a job still waiting can be cancelled from the tail.
'   cscript //nologo work_queue.vbs
Option Explicit

' The end flag of Add and Remove: 1 = the head, 0 = the tail (omitted: the head).
Const AT_HEAD = 1
Const AT_TAIL = 0

' Any script object can be an element; the queue only holds a reference to it.
Class Job
  Public Name
  Public Sub Run
    WScript.Echo "  running: " & Name
  End Sub
End Class

Function NewJob(name)
  Set NewJob = New Job
  NewJob.Name = name
End Function

Dim jobs, job
Set jobs = CreateObject("Tarvenix.QueueDBL")

jobs.Add NewJob("send the newsletter"), AT_TAIL
jobs.Add NewJob("rebuild the search index"), AT_TAIL
jobs.Add NewJob("archive old logs"), AT_TAIL
jobs.Add NewJob("restart the web server"), AT_HEAD     ' urgent
WScript.Echo jobs.Count & " jobs waiting; next: " & jobs.FirstElement.Name & _
             "; last: " & jobs.LastElement.Name

' Reading an end does not take the job out; Remove for the same end does.
Set job = jobs.LastElement
jobs.Remove AT_TAIL
WScript.Echo "cancelled: " & job.Name

' The worker: take the job at the head, then run it.
Do While jobs.Count > 0
  Set job = jobs.FirstElement
  jobs.Remove AT_HEAD
  job.Run
  If job.Name = "restart the web server" Then
    jobs.Add NewJob("clear the page cache"), AT_HEAD  ' urgent follow-up, runs next
  End If
Loop
WScript.Echo "all done; " & jobs.Count & " jobs waiting"
