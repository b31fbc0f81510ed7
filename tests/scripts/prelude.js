// Runs in front of every JScript suite: run_script.sh joins the two into one script. A suite
// reports with check (or checkThrows), prints nothing but FAIL lines, and calls finish() last,
// which prints "DONE: N passed, M failed" and quits with M.
var passed = 0, failed = 0;

function check(cond, name) {
  if (cond) {
    passed++;
  } else {
    failed++;
    WScript.Echo("FAIL: " + name);
  }
}

// Runs f, which must throw; checks the error number (a negative HRESULT) and, if given, the description.
function checkThrows(f, number, description, name) {
  try {
    f();
    check(false, name + ": no error");
  } catch (e) {
    check(e.number === number, name + ": number " + e.number + ", expected " + number);
    if (description !== undefined) {
      check(e.description === description, name + ": description '" + e.description + "'");
    }
  }
}

function finish() {
  WScript.Echo("DONE: " + passed + " passed, " + failed + " failed");
  WScript.Quit(failed);
}
