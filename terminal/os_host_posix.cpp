#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstdio>

#include "connections/os_socket.h"
#include "terminal/event_loop.h"
#include "terminal/os_host.h"

std::vector<std::string> OsArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
  return arguments;
}

// The requests arrive through a signal descriptor the loop watches. They are blocked in this
// thread only, so a test running a mode on a thread of its own leaves the others as they are.
// Not a watcher itself but holding one: nothing here is reached through a virtual call until a
// request comes (a sanitizer's check of one needs descriptors, which may be what failed).
struct OsEndRequests::State {
  EventLoop& loop;
  std::function<void()> on_request;
  sigset_t ending{};
  sigset_t before{};  // this thread's mask as it was
  int fd = -1;
  EventLoop::Key key = 0;
  std::string failure;
  FdWatcher watcher{[this] {
    Drain();
    on_request();
  }};

  State(EventLoop& l, std::function<void()> fn) : loop(l), on_request(std::move(fn)) {}

  // Takes what has arrived, so the descriptor turns quiet again.
  void Drain() const {
    signalfd_siginfo info[4];
    while (::read(fd, info, sizeof info) > 0) {
    }
  }
};

OsEndRequests::OsEndRequests(EventLoop& loop, std::function<void()> on_request)
    : state_(std::make_unique<State>(loop, std::move(on_request))) {
  State& s = *state_;
  sigemptyset(&s.ending);
  sigaddset(&s.ending, SIGINT);
  sigaddset(&s.ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &s.ending, &s.before);
  s.fd = ::signalfd(-1, &s.ending, SFD_NONBLOCK | SFD_CLOEXEC);
  if (s.fd < 0) {
    s.failure = "signalfd: " + OsErrorText(errno);
  } else if (!loop.Watch(s.fd, s.key, true, false, &s.watcher)) {
    s.failure = "watching the signal descriptor: " + OsErrorText(errno);
    ::close(s.fd);
    s.fd = -1;
  }
  // Blocked with nobody to take them, they would be lost: they act as before instead.
  if (s.fd < 0) pthread_sigmask(SIG_SETMASK, &s.before, nullptr);
}

OsEndRequests::~OsEndRequests() {
  State& s = *state_;
  if (s.fd < 0) return;
  s.loop.Unwatch(s.fd, s.key);
  // What came after the run had ended is taken here: it must not end the program once the
  // mask is restored, now that the run has ended as asked.
  s.Drain();
  ::close(s.fd);
  pthread_sigmask(SIG_SETMASK, &s.before, nullptr);
}

const std::string& OsEndRequests::failure() const {
  return state_->failure;
}

struct OsStandardInput::State : EventLoop::Watcher {
  EventLoop& loop;
  std::function<void(std::string_view)> take;
  std::function<void()> ended;
  EventLoop::Key key = 0;
  bool watched = false;

  State(EventLoop& l, std::function<void(std::string_view)> t, std::function<void()> e)
      : loop(l), take(std::move(t)), ended(std::move(e)) {}

  void OnReady(bool, bool) override {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (OsInterrupted(errno) || OsWouldBlock(errno))) return;
    if (n > 0) {
      take(std::string_view(buffer, static_cast<std::size_t>(n)));
      return;
    }
    loop.Unwatch(STDIN_FILENO, key);
    watched = false;
    ended();
  }
};

OsStandardInput::OsStandardInput(EventLoop& loop, std::function<void(std::string_view)> take,
                                 std::function<void()> ended)
    : state_(std::make_unique<State>(loop, std::move(take), std::move(ended))) {
  State& s = *state_;
  s.watched = loop.Watch(STDIN_FILENO, s.key, true, false, &s);
  if (s.watched) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && OsInterrupted(errno)) continue;
    if (n <= 0) break;
    s.take(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  s.ended();
}

OsStandardInput::~OsStandardInput() {
  if (state_->watched) state_->loop.Unwatch(STDIN_FILENO, state_->key);
}

bool OsReadPieces(const std::string& path, const std::function<bool(std::string_view)>& piece,
                  std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = OsErrorText(errno);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && OsInterrupted(errno)) continue;
    if (n < 0) why = OsErrorText(errno);
    if (n <= 0 || !piece(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return why.empty();
}

bool OsWriteStandardOutput(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && OsInterrupted(errno)) continue;
    if (n < 0 && OsWouldBlock(errno)) {
      // A non-blocking output (set by whoever shares it) that is full: wait as a blocking one
      // would, rather than lose lines.
      pollfd room{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&room, 1, -1);
      continue;
    }
    if (n <= 0) {
      std::fprintf(stderr, "vorn-terminal: standard output: %s; the run ended there\n",
                   OsErrorText(n < 0 ? errno : EIO).c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void OsIgnoreBrokenPipe() {
  ::signal(SIGPIPE, SIG_IGN);
}

double OsProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
