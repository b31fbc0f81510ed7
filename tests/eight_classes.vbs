' Creates each of the eight classes by ProgID and uses it once; prints the host's architecture
' and, per class, "ok" or the error number it stopped with (429: not registered for this host).
Option Explicit
Dim line
line = CreateObject("WScript.Shell").Environment("PROCESS")("PROCESSOR_ARCHITECTURE")

Function Element()
  Set Element = CreateObject("Scripting.Dictionary")
End Function

Sub UseStack()
  Dim s, e : Set s = CreateObject("Tarvenix.Stack") : Set e = Element() : s.Push e
  If Not s.Pop Is e Then Err.Raise 1001
End Sub
Sub UseQueue()
  Dim q, e : Set q = CreateObject("Tarvenix.Queue") : Set e = Element() : q.Add e
  If Not q.Retrieve Is e Then Err.Raise 1002
End Sub
Sub UseQueueDBL()
  Dim q, e : Set q = CreateObject("Tarvenix.QueueDBL") : Set e = Element() : q.Add e, 0
  If Not q.FirstElement Is e Or q.Count <> 1 Then Err.Raise 1003
End Sub
Sub UseQueueDBLItem()
  Dim i, e : Set i = CreateObject("Tarvenix.QueueDBLItem") : Set e = Element() : Set i.Data = e
  If Not i.Data Is e Then Err.Raise 1004
End Sub
Sub UseHeap()
  Dim h : Set h = CreateObject("Tarvenix.Heap") : h.Add Element(), 2.5, "k"
  If h.GetLeftMostElement.ItemKey <> "k" Then Err.Raise 1005
End Sub
Sub UseHeapNode()
  Dim n : Set n = CreateObject("Tarvenix.HeapNode") : n.Value = 1.5
  If n.Value <> 1.5 Then Err.Raise 1006
End Sub
Sub UseHeap2()
  Dim h : Set h = CreateObject("Tarvenix.Heap2") : h.Add Element(), 2.5, "k"
  If h.GetLeftMostElement.ItemKey <> "k" Then Err.Raise 1007
End Sub
Sub UseHeapNode2()
  Dim n : Set n = CreateObject("Tarvenix.HeapNode2") : n.ItemKey = "x"
  If n.ItemKey <> "x" Then Err.Raise 1008
End Sub

' An error inside a Use... stops it and comes back here.
Sub Report(name)
  If Err.Number = 0 Then line = line & " " & name & ":ok" Else line = line & " " & name & ":" & Err.Number
  Err.Clear
End Sub

On Error Resume Next
UseStack : Report "Stack"
UseQueue : Report "Queue"
UseQueueDBL : Report "QueueDBL"
UseQueueDBLItem : Report "QueueDBLItem"
UseHeap : Report "Heap"
UseHeapNode : Report "HeapNode"
UseHeap2 : Report "Heap2"
UseHeapNode2 : Report "HeapNode2"
On Error GoTo 0
WScript.Echo line
