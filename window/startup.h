#pragma once
// Start-up: create the window, run the event loop, end with exit code 0 in every case.
#include <functional>

// Runs the body of start-up; an exception that escapes it is shown through the exception
// display (any other thrown object as an empty message). Returns the exit code: always 0.
int RunStartUp(const std::function<void()>& body) noexcept;

// The program: initialise the application, read the command line (help, the version, or a
// refused option end it here, with exit code 0, 0 or 2), create the main window, run the
// event loop.
int RunConsole(int argc, char** argv);
