/*
 * Ties the loop, the listener, the output and the end of the run together. Emit() gathers text
 * that Flush() writes after each wake-up, or earlier once it passes kGatheredOutput. A signal, a
 * failed write or the mode itself leads to End(), which tells the mode and stops the loop.
 */
#include "terminal/host.h"

#include <cstdio>

#include "connections/os_socket.h"
#include "frames/quoted.h"
#include "terminal/link.h"

namespace {

constexpr std::size_t kGatheredOutput = 1u << 16;

}  // namespace

Host::Host(OutputFormat format, OutputSink out)
    : format_(format), out_(std::move(out)), end_requests_(loop_, [this] { End(); }) {
  if (!end_requests_.failure().empty())
    std::fprintf(stderr,
                 "vorn-terminal: SIGINT and SIGTERM end the program without the run's summary "
                 "(%s)\n",
                 end_requests_.failure().c_str());
}

Host::~Host() {
  if (listener_ == kInvalidSocket) return;
  loop_.Unwatch(listener_, listener_key_);
  OsClose(listener_);
}

void Host::Emit(std::string_view text) {
  text_ += text;
  if (text_.size() > kGatheredOutput) Flush();
}

void Host::Flush() {
  if (!text_.empty() && !output_failed_ && !out_(text_)) {
    // Set before End(), so that lines emitted from on_end_ are dropped at the next flush instead
    // of being tried on the failed output.
    output_failed_ = true;
    End();
  }
  text_.clear();
}

std::optional<std::string> Host::ConnectAddress(const Endpoint& at) {
  std::optional<std::string> address = DottedAddress(at.host);
  if (!address)
    std::fprintf(stderr, "vorn-terminal: --connect: %s is not a dotted IPv4 address\n",
                 Quoted(at.host).c_str());
  return address;
}

bool Host::Listen(const Endpoint& at, Accepted accepted) {
  std::string listening;
  listener_ = ListenOn(at, listening);
  if (listener_ == kInvalidSocket) return false;
  Emit(FormatLinkEvent(Now(), "listen", "listening", listening, format_));
  Flush();
  accepted_ = std::move(accepted);
  listener_watcher_ = std::make_unique<FdWatcher>([this] {
    // One wake-up may stand for several waiting connections, so it accepts until OsAccept has none
    // to give.
    for (;;) {
      std::string peer_address;
      int peer_port = 0;
      const NativeSocket fd = OsAccept(listener_, &peer_address, &peer_port);
      if (fd == kInvalidSocket) return;
      OsSetNoDelay(fd);
      accepted_(fd, peer_address + ":" + std::to_string(peer_port));
    }
  });
  loop_.Watch(listener_, listener_key_, true, false, listener_watcher_.get());
  return true;
}

void Host::SweepQuietLinks(std::function<void(TimePoint now, Nanos quiet)> sweep) {
  sweep_ = std::move(sweep);
  loop_.At(std::chrono::steady_clock::now() + kSweepEvery, [this] { Sweep(); });
}

void Host::Sweep() {
  const TimePoint now = std::chrono::steady_clock::now();
  sweep_(now, kQuietFlush);
  // Counted from this sweep's start, not from its due time, so a late sweep is not followed by a
  // burst.
  loop_.At(now + kSweepEvery, [this] { Sweep(); });
}

void Host::Run(const std::function<void()>& after_each) {
  if (ending_) return;
  loop_.Run([&] {
    if (after_each) after_each();
    Flush();
  });
}

void Host::End() {
  if (ending_) return;
  // Set before on_end_ runs, so an End() called from inside it returns at once.
  ending_ = true;
  if (on_end_) on_end_();
  loop_.Stop();
}
