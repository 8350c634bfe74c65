#pragma once
// The seam between vorn-terminal's host (terminal/host.h) and the operating system: the
// operator's request to end a run, standard input and output, files read a piece at a time,
// the process's CPU time. Only this
// header and its one implementation file per platform (os_host_posix.cpp, os_host_win.cpp)
// know the platform; the
// sockets are the shared seam's (connections/os_socket.h), and the poller the event loop waits on
// is loop_poller.h's (the seam's on Linux, a completion port of this folder's on Windows).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class EventLoop;

// The program's arguments as UTF-8 text: on Linux decoded as the locale says, on Windows from
// the wide command line, so a path in any script reaches the program whatever the code page.
std::vector<std::string> OsArguments(int argc, char** argv);

// The operator's request to end the run (SIGINT, SIGTERM), taken through the event loop, never
// in a signal handler, so the run ends with its summary. While one of these lives, the requests
// do nothing else; once it is gone they act as they did before it.
class OsEndRequests {
 public:
  OsEndRequests(EventLoop& loop, std::function<void()> on_request);
  ~OsEndRequests();
  OsEndRequests(const OsEndRequests&) = delete;
  OsEndRequests& operator=(const OsEndRequests&) = delete;

  // Empty while the requests are taken; otherwise why they cannot be (they then end the
  // program at once, as they would without this).
  const std::string& failure() const;

  struct State;  // the platform's

 private:
  std::unique_ptr<State> state_;
};

// Standard input as it comes, through the event loop: take(bytes) for each piece read, then
// ended() once, at its end or when a read fails. Input that cannot be watched (a regular file,
// /dev/null) is all there already: it is read at once, within the constructor.
class OsStandardInput {
 public:
  OsStandardInput(EventLoop& loop, std::function<void(std::string_view bytes)> take,
                  std::function<void()> ended);
  ~OsStandardInput();  // stops watching
  OsStandardInput(const OsStandardInput&) = delete;
  OsStandardInput& operator=(const OsStandardInput&) = delete;

  struct State;  // the platform's

 private:
  std::unique_ptr<State> state_;
};

// Reads the file at path a piece at a time, handing each to piece until it returns false or
// the file ends. A read returns what there is, so a FIFO's first piece comes as soon as it has
// been written. False when the file cannot be opened or read, with the system's reason in why
// (a directory opens, and its read fails: "Is a directory").
bool OsReadPieces(const std::string& path, const std::function<bool(std::string_view)>& piece,
                  std::string& why);

// Writes all of text to standard output, waiting for room when it is full. False when it
// cannot be written (the reader has gone: "vorn-terminal | head"), after saying so on standard
// error.
bool OsWriteStandardOutput(std::string_view text);

// A write to a connection or pipe whose reader has gone fails (EPIPE) instead of ending the
// program: every write checks its result.
void OsIgnoreBrokenPipe();

// User and system CPU time of the process so far, in seconds.
double OsProcessCpuSeconds();
