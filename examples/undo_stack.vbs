' An undo stack for a tiny text buffer. Every edit is an object that knows how to apply itself
' and how to take itself back; Tarvenix.Stack keeps the edits done so far, newest on top, so
' undoing is a Pop followed by the edit's own Undo.
Option Explicit

Dim Buffer
Buffer = ""

' Appends Text to the buffer; Undo cuts it off again.
Class AppendEdit
  Public Text
  Public Sub Apply()
    Buffer = Buffer & Text
  End Sub
  Public Sub Undo()
    Buffer = Left(Buffer, Len(Buffer) - Len(Text))
  End Sub
End Class

Dim history
Set history = CreateObject("Tarvenix.Stack")

' Applies a new edit and remembers it for Undo.
Sub DoAppend(text)
  Dim edit
  Set edit = New AppendEdit
  edit.Text = text
  edit.Apply
  history.Push edit          ' the stack keeps its own reference; edit may go out of scope
  WScript.Echo "do   """ & text & """ -> """ & Buffer & """"
End Sub

' Takes back the most recent edit; Pop returns Nothing when there is nothing left to undo.
Sub UndoLast()
  Dim edit
  Set edit = history.Pop
  If edit Is Nothing Then
    WScript.Echo "undo: nothing to undo"
    Exit Sub
  End If
  edit.Undo
  WScript.Echo "undo """ & edit.Text & """ -> """ & Buffer & """"
End Sub

DoAppend "Hello"
DoAppend ", world"
WScript.Echo "edits on the stack: " & history.Count
UndoLast
UndoLast
UndoLast
