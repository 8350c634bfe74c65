// The host both modes of vorn-terminal run on, seen through each mode run in this process: a
// request to end (SIGTERM) ends the run with its summary, and a run leaves the process as it
// found it (its descriptors, and SIGINT and SIGTERM acting as before), so a second run, or the
// program after it, is not changed by the first.
#include "terminal/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "terminal/replay_player.h"
#include "terminal/session.h"

namespace {

using namespace std::chrono_literals;

std::vector<int> OpenDescriptorNumbers() {
  std::vector<int> fds;
  DIR* folder = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
  }
  ::closedir(folder);
  return fds;  // the folder's own descriptor among them
}

int OpenDescriptors() {
  return static_cast<int>(OpenDescriptorNumbers().size());
}

bool Blocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

bool Pending(int signal) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

// A file whose one event is an hour away: the replay waits for it until told to end.
class FarSource : public replay::Source {
 public:
  std::optional<replay::Event> Next() override {
    if (given_) return std::nullopt;
    given_ = true;
    return replay::Event{
        3'600'000'000,   1, replay::Link::Server, replay::EventKind::Open, replay::Side::Terminal,
        "10.0.0.9:4000", {}};
  }
  std::vector<std::string> TakeWarnings() override { return {}; }
  std::optional<std::string> Failure() const override { return std::nullopt; }
  replay::SourceCounts Counts() const override { return {}; }

 private:
  bool given_ = false;
};

struct ModeRow {
  const char* name;
  // Runs the mode until it ends by itself or is asked to; its exit code.
  std::function<int(const OutputSink& out)> run;
};

void PrintTo(const ModeRow& row, std::ostream* os) {
  *os << row.name;
}

Settings ListeningOnly() {
  Settings s;
  s.listen = Endpoint{"127.0.0.1", 0};
  s.link_timeout = 1ms;
  s.linger = 1ms;
  return s;
}

int RunSessionWaitingAnHour(const OutputSink& out) {
  auto lines = ParseScript("wait 1h\n");
  return RunSession(ListeningOnly(), Script{"check.vt", std::get<std::vector<ScriptLine>>(lines)},
                    out);
}

int RunReplayOfAFarEvent(const OutputSink& out) {
  Settings s = ListeningOnly();
  s.connect = Endpoint{"127.0.0.1", 1};
  s.replay = "far";
  FarSource source;
  return RunReplay(s, source, out).exit_code;
}

class HostTest : public ::testing::TestWithParam<ModeRow> {};

TEST_P(HostTest, ARequestToEndEndsTheRunWithItsSummaryAndLeavesTheProcessAsItWas) {
  ASSERT_FALSE(Blocked(SIGTERM));
  const int descriptors = OpenDescriptors();
  std::string output;
  bool asked = false;
  const int code = GetParam().run([&](std::string_view text) {
    output += text;
    // Once the run listens, the operator asks it to end (as "kill -TERM" or Ctrl-C would).
    if (!asked && output.find("listening") != std::string::npos) {
      asked = true;
      pthread_kill(pthread_self(), SIGTERM);
    }
    return true;
  });
  EXPECT_TRUE(asked);
  EXPECT_NE(output.find("summary"), std::string::npos) << output;
  EXPECT_NE(code, 3) << output;
  // Nothing left open, SIGTERM acting again as before, and none left pending to end the
  // process later.
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_FALSE(Blocked(SIGTERM));
  EXPECT_FALSE(Blocked(SIGINT));
  EXPECT_FALSE(Pending(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(Modes, HostTest,
                         ::testing::Values(ModeRow{"Session", RunSessionWaitingAnHour},
                                           ModeRow{"Replay", RunReplayOfAFarEvent}),
                         [](const auto& info) { return std::string(info.param.name); });

// Output that cannot be written ends the run, in either mode, with exit code 1.
TEST_P(HostTest, OutputThatFailsEndsTheRun) {
  const int code = GetParam().run([](std::string_view) { return false; });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(Blocked(SIGTERM));
}

// The process at its descriptor limit with room for the event loop's poller alone: the signal
// descriptor cannot be had.
class OneDescriptorLeft {
 public:
  OneDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    const std::vector<int> open = OpenDescriptorNumbers();
    rlimit tight = before_;
    tight.rlim_cur = static_cast<rlim_t>(*std::max_element(open.begin(), open.end()) + 2);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler_.push_back(fd);
    if (!filler_.empty()) {
      ::close(filler_.back());
      filler_.pop_back();
    }
  }
  ~OneDescriptorLeft() {
    for (int fd : filler_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before_);
  }

 private:
  rlimit before_{};
  std::vector<int> filler_;
};

// Without a signal descriptor the requests to end could only be lost if they stayed blocked:
// they act as they would without the host (ending the program), and standard error says so.
TEST(HostEndRequests, WithoutASignalDescriptorTheyActAsBeforeAndTheOperatorIsTold) {
  ASSERT_FALSE(Blocked(SIGTERM));
  std::string failure;
  bool blocked_while_running = true;
  ::testing::internal::CaptureStderr();  // its file opened before the limit is reached
  {
    const OneDescriptorLeft tight;
    const Host host(OutputFormat::Text, [](std::string_view) { return true; });
    blocked_while_running = Blocked(SIGTERM) || Blocked(SIGINT);
  }
  failure = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(blocked_while_running);
  EXPECT_EQ(failure,
            "vorn-terminal: SIGINT and SIGTERM end the program without the run's summary "
            "(signalfd: Too many open files)\n");
  EXPECT_FALSE(Blocked(SIGTERM));
}

}  // namespace
