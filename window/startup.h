#pragma once
// Start-up: create the window, run the event loop, end with exit code 0 in every case.
#include <functional>

// Runs the body of start-up; an exception that escapes it is shown through the exception
// display (any other thrown object as an empty message). Returns the exit code: always 0.
int RunStartUp(const std::function<void()>& body) noexcept;

// The program: read the command line (help, the version, a refused option, or a traffic log
// that cannot be opened end it here, with exit code 0, 0, 2 or 2, without needing a display),
// initialise the application, install the language (--language, else the system locale's),
// create the main window with the fields the options set, run the event
// loop (SIGTERM, SIGINT and SIGHUP end it as closing the window does), then write the rest of the
// log.
int RunConsole(int argc, char** argv);
