#pragma once
// How the system asks a program to end, one file per platform: end_on_signal_posix.cpp
// (signals) and end_on_signal_win.cpp (console control events).

// While it lives, the system's requests to end the program end it the ordinary way, as closing
// the window does (Application->Terminate), so a console stopped from a script still writes the
// last lines of its traffic log. On Linux: SIGTERM, SIGINT and SIGHUP; a second signal ends it
// at once (the default action is back by then). On Windows: Ctrl+C, Ctrl+Break and the closing
// of the console window it was started from, logging off or shutting down (for the last three
// the system ends the program a few seconds later whatever it does; the log is written first
// where the time allows).
class EndOnSignal {
 public:
  EndOnSignal();
  ~EndOnSignal();
  EndOnSignal(const EndOnSignal&) = delete;
  EndOnSignal& operator=(const EndOnSignal&) = delete;
};

// Standard output and error reach the console window the program was started from: nothing to
// do on Linux; on Windows, where the console is a program of the GUI subsystem and has no
// console of its own, it attaches to its parent's console (where it has one) and writes there,
// unless output is redirected already (to a file or a pipe, which it keeps). For --help,
// --version and the refusals.
void ShowOutputInStartingConsole();
