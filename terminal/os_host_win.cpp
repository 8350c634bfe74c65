// vorn-terminal's host on Windows. The console's control events (Ctrl+C, Ctrl+Break, closing
// the console window, logging off, shutting down) end the run as SIGINT and SIGTERM do on Linux:
// the handler, which the system runs on a thread of its own, only wakes the event loop through a
// socket pair, and the loop ends the run with its summary. Standard input, which the loop's poller
// cannot wait on, is read by a thread of its own into a socket pair the loop watches.
#include <windows.h>
#include <winsock2.h>
// After windows.h.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "connections/os_socket.h"
#include "terminal/event_loop.h"
#include "terminal/os_host.h"

namespace {

void Wake(NativeSocket s) {
  const char byte = 1;
  OsSend(s, &byte, 1);  // a full buffer wakes the reader already
}

// Reads what has arrived, so the socket turns quiet again.
void DrainSocket(NativeSocket s) {
  char bytes[64];
  while (OsRecv(s, bytes, sizeof bytes) > 0) {
  }
}

bool SetBlocking(NativeSocket s) {
  u_long non_blocking = 0;
  return ioctlsocket(static_cast<SOCKET>(s), FIONBIO, &non_blocking) == 0;
}

// The sockets the handler wakes: one for each OsEndRequests alive (a test may run modes side
// by side), guarded, as the handler runs on the system's thread.
std::mutex requests_mutex;
std::vector<NativeSocket> request_sockets;

BOOL WINAPI ControlEvent(DWORD event) {
  {
    std::lock_guard lock(requests_mutex);
    // Nobody takes them: the system's handler ends the program, as without this.
    if (request_sockets.empty()) return FALSE;
    for (NativeSocket s : request_sockets) Wake(s);
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Returning would end the program at once: the run gets the seconds the system allows to
    // end with its summary. The process's end takes this thread with it.
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

struct OsEndRequests::State {
  EventLoop& loop;
  std::function<void()> on_request;
  NativeSocket reading = kInvalidSocket;
  NativeSocket writing = kInvalidSocket;
  EventLoop::Key key = 0;
  std::string failure;
  FdWatcher watcher{[this] {
    DrainSocket(reading);
    on_request();
  }};

  State(EventLoop& l, std::function<void()> fn) : loop(l), on_request(std::move(fn)) {}
};

OsEndRequests::OsEndRequests(EventLoop& loop, std::function<void()> on_request)
    : state_(std::make_unique<State>(loop, std::move(on_request))) {
  State& s = *state_;
  if (!OsSocketPair(s.reading, s.writing)) {
    s.failure = "a socket pair for the console's control events: " + OsErrorText(OsLastError());
    return;
  }
  if (!loop.Watch(s.reading, s.key, true, false, &s.watcher)) {
    s.failure = "watching the console's control events: " + OsErrorText(OsLastError());
    OsClose(s.reading);
    OsClose(s.writing);
    s.reading = s.writing = kInvalidSocket;
    return;
  }
  static const bool handler_set = SetConsoleCtrlHandler(ControlEvent, TRUE) != 0;
  (void)handler_set;
  std::lock_guard lock(requests_mutex);
  request_sockets.push_back(s.writing);
}

OsEndRequests::~OsEndRequests() {
  State& s = *state_;
  if (s.reading == kInvalidSocket) return;
  {
    std::lock_guard lock(requests_mutex);
    std::erase(request_sockets, s.writing);
  }
  s.loop.Unwatch(s.reading, s.key);
  OsClose(s.reading);
  OsClose(s.writing);
}

const std::string& OsEndRequests::failure() const {
  return state_->failure;
}

std::vector<std::string> OsArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr || count != argc) {
    // The C runtime's reading of the command line, in the code page, if the system's differs.
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  } else {
    for (int i = 0; i < count; ++i) {
      const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string utf8(static_cast<std::size_t>(std::max(size, 1)), '\0');
      if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), size, nullptr, nullptr);
      utf8.pop_back();  // the terminating NUL
      arguments.push_back(std::move(utf8));
    }
  }
  if (wide != nullptr) LocalFree(wide);
  return arguments;
}

// ---- Standard input ------------------------------------------------------------------------

namespace {

// Standard input is a console, a pipe, a file or the NUL device. Only a console and a pipe come
// as they are typed or written; the others are all there already.
bool InputComesLater(HANDLE input) {
  const DWORD type = GetFileType(input);
  if (type == FILE_TYPE_PIPE) return true;
  DWORD mode = 0;
  return type == FILE_TYPE_CHAR && GetConsoleMode(input, &mode) != 0;
}

// What the reading thread shares with the loop's side: the socket it writes what it read into,
// and its own handle, for the loop's side to cut a read short when it stops watching.
struct InputFeed {
  NativeSocket writing = kInvalidSocket;
  std::atomic<HANDLE> thread{nullptr};
  ~InputFeed() {
    OsClose(writing);
    if (HANDLE t = thread.load()) CloseHandle(t);
  }
};

void ReadInto(HANDLE input, const std::shared_ptr<InputFeed>& feed) {
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  feed->thread = self;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    // The socket blocks when the loop falls behind, as a full pipe would.
    DWORD done = 0;
    while (done < n) {
      const long sent = OsSend(feed->writing, buffer + done, n - done);
      if (sent <= 0) return;  // the loop's side has gone
      done += static_cast<DWORD>(sent);
    }
  }
  // The end of the input (or a read that failed): the loop's side reads the socket's end.
  OsClose(feed->writing);
  feed->writing = kInvalidSocket;
}

}  // namespace

struct OsStandardInput::State : EventLoop::Watcher {
  EventLoop& loop;
  std::function<void(std::string_view)> take;
  std::function<void()> ended;
  NativeSocket reading = kInvalidSocket;
  std::shared_ptr<InputFeed> feed;
  EventLoop::Key key = 0;
  bool watched = false;

  State(EventLoop& l, std::function<void(std::string_view)> t, std::function<void()> e)
      : loop(l), take(std::move(t)), ended(std::move(e)) {}

  void OnReady(bool, bool) override {
    char buffer[4096];
    const long n = OsRecv(reading, buffer, sizeof buffer);
    if (n < 0 && OsWouldBlock(OsLastError())) return;
    if (n > 0) {
      take(std::string_view(buffer, static_cast<std::size_t>(n)));
      return;
    }
    Stop();
    ended();
  }

  void Stop() {
    if (!watched) return;
    loop.Unwatch(reading, key);
    watched = false;
    OsClose(reading);  // the reading thread's next write fails, and it ends
    reading = kInvalidSocket;
    if (HANDLE t = feed->thread.load()) CancelSynchronousIo(t);
  }
};

OsStandardInput::OsStandardInput(EventLoop& loop, std::function<void(std::string_view)> take,
                                 std::function<void()> ended)
    : state_(std::make_unique<State>(loop, std::move(take), std::move(ended))) {
  State& s = *state_;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input != nullptr && input != INVALID_HANDLE_VALUE && InputComesLater(input)) {
    auto feed = std::make_shared<InputFeed>();
    if (OsSocketPair(s.reading, feed->writing) && SetBlocking(feed->writing) &&
        loop.Watch(s.reading, s.key, true, false, &s)) {
      s.watched = true;
      s.feed = feed;
      // Detached: a read of a console waits for a line, which may never come; the process's
      // end takes the thread with it.
      std::thread([input, feed] { ReadInto(input, feed); }).detach();
      return;
    }
    OsClose(s.reading);
    s.reading = kInvalidSocket;
  }
  if (input != nullptr && input != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(input, buffer, sizeof buffer, &n, nullptr) && n > 0)
      s.take(std::string_view(buffer, n));
  }
  s.ended();
}

OsStandardInput::~OsStandardInput() {
  state_->Stop();
}

// ---- Files and standard output -------------------------------------------------------------

namespace {

std::wstring Wide(const std::string& utf8) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

}  // namespace

bool OsReadPieces(const std::string& path, const std::function<bool(std::string_view)>& piece,
                  std::string& why) {
  // A folder opens (as on Linux), and its read fails.
  const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = OsErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  std::vector<char> buffer(65536);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD error = GetLastError();
      // A pipe's writer that has gone is its end.
      if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF)
        why = OsErrorText(static_cast<int>(error));
      break;
    }
    if (n == 0 || !piece(std::string_view(buffer.data(), n))) break;
  }
  CloseHandle(file);
  return why.empty();
}

bool OsWriteStandardOutput(std::string_view text) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    DWORD n = 0;
    if (!WriteFile(output, text.data() + done, chunk, &n, nullptr) || n == 0) {
      const DWORD error = output == nullptr || output == INVALID_HANDLE_VALUE
                              ? static_cast<DWORD>(ERROR_INVALID_HANDLE)
                              : GetLastError();
      std::fprintf(stderr, "vorn-terminal: standard output: %s; the run ended there\n",
                   OsErrorText(static_cast<int>(error)).c_str());
      return false;
    }
    done += n;
  }
  return true;
}

void OsIgnoreBrokenPipe() {
  // Windows has no SIGPIPE: a write to a pipe or socket whose reader has gone fails as it is.
}

double OsProcessCpuSeconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto seconds = [](const FILETIME& t) {
    const unsigned long long ticks =
        (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<double>(ticks) * 1e-7;  // 100 ns each
  };
  return seconds(user) + seconds(kernel);
}
