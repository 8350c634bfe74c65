#pragma once
// Runs the commands of a script or of standard input one after another, in the order they
// came: a send holds the next command until its last byte has left, a wait until its time is
// up, an expectation until a frame meets it or its time runs out. Received items wait in the
// expectation pool meanwhile (an expectation may look back at what came before it).
#include <deque>
#include <string>
#include <vector>

#include "terminal/command.h"
#include "terminal/event_loop.h"
#include "terminal/expectations.h"
#include "terminal/link.h"
#include "terminal/report.h"
#include "terminal/stats.h"

// What the runner needs of the run around it.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // The open links a selector names; Default names the first open link of the side that
  // sends go to.
  virtual std::vector<Link*> Select(const LinkSelector& on) = 0;
  virtual void Print(const std::string& line) = 0;
  virtual WallTime Now() const = 0;
  // The source has ended and every command has run.
  virtual void CommandsDone() = 0;
  virtual void Quit() = 0;
};

class CommandRunner {
 public:
  CommandRunner(EventLoop& loop, CommandHost& host, RunCounts& counts, OutputFormat format,
                bool quiet);
  ~CommandRunner();

  // where: the line's place for reports ("check.vt:4", "stdin:2").
  void Add(std::string where, Command command);
  void SourceEnded();
  // Commands wait until the links are up; nothing runs after Stop(). Stop() fails the
  // expectation under way and those still waiting, as unfinished: they were not met.
  void Start();
  void Stop();
  void OnReceived(const DecodedItem& item, Side side, int index);

 private:
  struct Line {
    std::string where;
    Command command;
  };
  enum class State { Ready, Sending, Waiting, Expecting };

  void Advance();
  void Execute(const Line& line);
  void ExecuteSend(const Line& line);
  void TryExpect();
  void FinishExpect(bool met, const ReceivedItem* item);
  void ReportExpectation(const Line& line, bool met, bool unfinished, const ReceivedItem* item);
  void Failed(const std::string& where, const std::string& text, const std::string& why);

  EventLoop& loop_;
  CommandHost& host_;
  RunCounts& counts_;
  const OutputFormat format_;
  const bool quiet_;

  ExpectationPool pool_;
  std::deque<Line> queue_;
  bool started_ = false, stopped_ = false, source_ended_ = false;
  State state_ = State::Ready;
  bool advancing_ = false;
  Line current_;
  TimePoint expect_start_{};
  EventLoop::TimerId timer_ = 0;
};
