' Runs in front of every VBScript benchmark: run.sh joins the two into one script, so Option
' Explicit holds for the benchmark too. What is here is what more than one benchmark needs: the
' element they queue, the clock, the figures' formatting and Fail. A benchmark prints its "row" or
' "script" lines, then "DONE".
Option Explicit

' The element every benchmark stores: a script object, as a client's would be.
Class Job
  Public Id
End Class

' Seconds since started, a Timer reading. Timer is a Single of seconds since midnight (steps of about
' 4 ms): a benchmark keeps each timed stretch long.
Function Elapsed(started)
  Elapsed = Timer - started
  If Elapsed < 0 Then Elapsed = Elapsed + 86400  ' past midnight
End Function

' x with places decimals, in integers only: the script's locale does not decide the separator.
Function Fixed(x, places)
  Dim scale, v
  scale = 10 ^ places
  v = CLng(x * scale)
  Fixed = Sign(v) & CStr(Abs(v) \ scale) & "." & Right(String(places, "0") & CStr(Abs(v) Mod scale), places)
End Function

Function Sign(v)
  If v < 0 Then Sign = "-" Else Sign = ""
End Function

' Seconds as "12.3 ns" below a microsecond, as "1.23 us" from there.
Function Ns(x)
  If Abs(x) < 1E-6 Then
    Ns = Fixed(x * 1E+9, 1) & " ns"
  Else
    Ns = Fixed(x * 1E+6, 2) & " us"
  End If
End Function

' The samples sorted, as a new array (an array assigned is a copy).
Function Sorted(samples)
  Dim b, i, j, t
  b = samples
  For i = 0 To UBound(b) - 1
    For j = 0 To UBound(b) - 1 - i
      If b(j) > b(j + 1) Then
        t = b(j)
        b(j) = b(j + 1)
        b(j + 1) = t
      End If
    Next
  Next
  Sorted = b
End Function

Function Median(samples)
  Dim b, c
  b = Sorted(samples)
  c = UBound(b) + 1
  If c Mod 2 = 1 Then
    Median = b(c \ 2)
  Else
    Median = (b(c \ 2 - 1) + b(c \ 2)) / 2
  End If
End Function

' "min / median" of seconds per operation, in microseconds.
Function Shown(samples)
  Dim b
  b = Sorted(samples)
  Shown = Fixed(b(0) * 1000000, 3) & " us / " & Fixed(Median(samples) * 1000000, 3) & " us"
End Function

' Stops the benchmark: run.sh reports the line, since DONE never comes.
Sub Fail(what)
  WScript.Echo "bench: " & what
  WScript.Quit 1
End Sub
