// Ending on SIGTERM, SIGINT and SIGHUP: the handler writes a byte to a socket pair the event
// loop watches, which ends the program there.
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <memory>

#include "platform/application.h"
#include "window/end_on_signal.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The signal handler's end of the pair; the event loop watches the other.
volatile std::sig_atomic_t write_end = -1;
int pipe_ends[2] = {-1, -1};
std::unique_ptr<QSocketNotifier> notifier;

void Caught(int signal) {
  std::signal(signal, SIG_DFL);
  const char byte = 1;
  if (write_end >= 0 && ::write(write_end, &byte, 1) != 1) {
    // Nothing more a signal handler may do; the default action is back for the next one.
  }
}

}  // namespace

EndOnSignal::EndOnSignal() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_ends) != 0) return;
  notifier = std::make_unique<QSocketNotifier>(pipe_ends[1], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
    notifier->setEnabled(false);
    Application->Terminate();
  });
  write_end = pipe_ends[0];
  for (const int signal : kSignals) std::signal(signal, Caught);
}

EndOnSignal::~EndOnSignal() {
  for (const int signal : kSignals) std::signal(signal, SIG_DFL);
  write_end = -1;
  notifier.reset();
  for (int& fd : pipe_ends) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void ShowOutputInStartingConsole() {}
