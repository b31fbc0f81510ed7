// Runs in front of every JScript benchmark: run.sh joins the two into one script. What is here is
// what a benchmark needs beside its own loops: the clock, sorting the samples, the figures'
// formatting and fail. A benchmark prints its "row" or "script" lines, then "DONE".

// Stops the benchmark: run.sh reports the line, since DONE never comes.
function fail(what) {
  WScript.Echo("bench: " + what);
  WScript.Quit(1);
}

function seconds() { return new Date().getTime() / 1000; }

// For samples.sort(byValue): sort() alone compares numbers as strings.
function byValue(a, b) { return a - b; }

// Seconds as "12.3 ns" below a microsecond, as "1.23 us" from there.
function ns(x) { return x < 1e-6 ? (x * 1e9).toFixed(1) + " ns" : (x * 1e6).toFixed(2) + " us"; }
