' scheduler.vbs: a priority scheduler on Tarvenix.Heap.
' Each task goes in with a priority (the Value: smaller runs sooner) and a key of its own: its
' name and a sequence number. The scheduler runs the task with the smallest priority first; a
' waiting task can be cancelled by its key and priority. Tarvenix.Heap2 takes the same calls, shown at the end.
'   cscript //nologo scheduler.vbs
Option Explicit

' Any script object can be a task; the tree only holds a reference to it.
Class Task
  Public Name
  Public Sub Run(priority)
    WScript.Echo "  [" & priority & "] running: " & Name
  End Sub
End Class

Function NewTask(name)
  Set NewTask = New Task
  NewTask.Name = name
End Function

' Add(task, priority, key). The key tells tasks of equal priority apart, and Delete needs it.
' Each (priority, key) pair must be unique: of two equal entries GetLeftMostElement returns the
' later while Delete removes the earlier, so a drain would run one task twice and drop the other.
' A sequence number in the key keeps even tasks of the same name and priority apart.
Dim sequence
sequence = 0
Function Schedule(tree, priority, name)
  Dim key
  sequence = sequence + 1
  key = name & " #" & sequence
  tree.Add NewTask(name), priority, key
  Schedule = key
End Function

' Runs every task, smallest priority first. GetLeftMostElement only looks at the next entry;
' Delete(key, priority) takes it out.
Sub RunAll(tree)
  Dim node
  Do While tree.Count > 0
    Set node = tree.GetLeftMostElement
    tree.Delete node.ItemKey, node.Value
    node.Item.Run node.Value
  Loop
End Sub

Dim tasks, node, report
Set tasks = CreateObject("Tarvenix.Heap")
Schedule tasks, 3, "rotate the logs"
Schedule tasks, 1, "renew the certificate"
report = Schedule(tasks, 5, "send the weekly report")
Schedule tasks, 2, "back up the database"
Schedule tasks, 2, "vacuum the database"   ' same priority: added later, runs earlier
WScript.Echo tasks.Count & " tasks; next: " & tasks.GetLeftMostElement.ItemKey

' Cancel a task: FindInHeap(priority, key) finds it, Delete(key, priority) removes it.
Set node = tasks.FindInHeap(5, report)
WScript.Echo "cancelling: " & node.Item.Name
If tasks.Delete(report, 5) Then WScript.Echo "cancelled; " & tasks.Count & " left"
If Not tasks.Delete("no such task", 5) Then WScript.Echo "nothing to cancel under that name"

RunAll tasks

' Heap2: the same tree without parent links in its nodes, and the same calls.
Set tasks = CreateObject("Tarvenix.Heap2")
Schedule tasks, 10, "water the plants"
Schedule tasks, 0.5, "feed the cat"
Schedule tasks, 10, "open the windows"
RunAll tasks
