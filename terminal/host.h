#pragma once
// What both modes of vorn-terminal run on, the session (terminal/session.h) and the replay
// (terminal/replay_player.h): the event loop, the operator's request to end (SIGINT, SIGTERM),
// the listener for the console's client link, the output, and the sweep of quiet links. A mode
// composes one host and decides what its links do; the host runs the run around them.
//
// Output is gathered while a wake-up runs and written after it (or once 64 KiB have
// gathered), so a busy run makes few writes. Once it cannot be written the run ends.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/event_loop.h"
#include "terminal/options.h"
#include "terminal/os_host.h"
#include "terminal/report.h"

// Where a run's lines go; false once they can no longer be written (the run then ends).
using OutputSink = std::function<bool(std::string_view)>;

class Host {
 public:
  // The start of a frame that has not ended after this long is reported as it is: longer than
  // the console's longest pause between two paced bytes.
  static constexpr Nanos kQuietFlush = std::chrono::seconds(2);
  static constexpr Nanos kSweepEvery = std::chrono::milliseconds(500);

  // A request to end, from now on, ends the run (End). When it cannot be taken, standard error
  // says so and the request ends the program as it would without this.
  Host(OutputFormat format, OutputSink out);
  // Closes the listener; the requests to end act as before.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  EventLoop& loop() { return loop_; }
  OutputFormat format() const { return format_; }
  TimePoint started() const { return steady0_; }
  // The wall-clock time of a steady time of this run (lines show wall-clock times).
  WallTime WallAt(TimePoint t) const {
    return wall0_ + std::chrono::duration_cast<WallTime::duration>(t - steady0_);
  }
  WallTime Now() const { return WallAt(std::chrono::steady_clock::now()); }

  void Emit(std::string_view text);
  void Flush();
  bool output_failed() const { return output_failed_; }

  // The dotted address --connect's host stands for; nullopt once standard error has said it is
  // none.
  static std::optional<std::string> ConnectAddress(const Endpoint& at);

  // A connection the console made to the listener, Nagle off: its descriptor, now the taker's
  // to close, and the other end as "ADDRESS:PORT".
  using Accepted = std::function<void(NativeSocket fd, const std::string& peer)>;
  // Listens on `at` and prints the "listening" line. False when it cannot (standard error
  // says why).
  bool Listen(const Endpoint& at, Accepted accepted);

  // From now on, every kSweepEvery: sweep(now, kQuietFlush), for the mode to hand its links.
  void SweepQuietLinks(std::function<void(TimePoint now, Nanos quiet)> sweep);

  // Runs the loop until End(); after each wake-up, after_each, then the output is written.
  void Run(const std::function<void()>& after_each = {});
  // Ends the run, once: the mode's on_end (OnEnd), then the loop stops. A request to end and a
  // failed output call it too.
  void End();
  void OnEnd(std::function<void()> on_end) { on_end_ = std::move(on_end); }
  bool ending() const { return ending_; }

 private:
  void Sweep();

  const OutputFormat format_;
  const OutputSink out_;
  EventLoop loop_;
  OsEndRequests end_requests_;
  const TimePoint steady0_ = std::chrono::steady_clock::now();
  const WallTime wall0_ = std::chrono::system_clock::now();
  std::string text_;
  bool output_failed_ = false;
  bool ending_ = false;
  std::function<void()> on_end_;

  NativeSocket listener_ = kInvalidSocket;
  EventLoop::Key listener_key_ = 0;
  std::unique_ptr<FdWatcher> listener_watcher_;
  Accepted accepted_;
  std::function<void(TimePoint, Nanos)> sweep_;
};
