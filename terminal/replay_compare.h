#pragma once
// The comparison of a replayed site: what the captured console answered on its client link is
// what the console under test must answer. Pure: captured times in microseconds, no clock, no
// I/O.
//
// Which of the captured console's frames are answers (AnswerClassifier). The console answers
// each block it reads, in order, with at most one "60" or "51" followed by "DO" and then "DC"
// (the same rule as the reply latency of the other modes, terminal/reply_matcher.h), over its
// client link whichever link the block came in on. So a captured control frame that cannot
// continue the current run of replies starts a new run that answers the oldest block still
// unanswered; frames with no such block (the operator's buttons), data frames (Send Data) and
// everything the console sent on server links are not compared. A block whose bytes 1-2 are
// "60" or "51" is never answered; a block unanswered for ten captured seconds is given up.
//
// How answers are matched (AnswerMatcher, one per client link): in order, except that the
// answers to blocks captured less than 50 ms apart may come in any order among themselves (the
// console under test may read two such blocks in one read, or in another order across links).
// A received frame equal to any answer of the group at the head is matched; one equal to none
// is a difference with the head's answer, once the group is known whole (an answer to a later
// block is waiting, or the file has ended). At the end, answers still expected never came and
// frames still received were not expected.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AnswerClassifier {
 public:
  static constexpr std::int64_t kGiveUpUs = 10'000'000;
  static constexpr std::size_t kMaxOpen = 1'000'000;

  // A block a terminal wrote (one captured segment's bytes), on either link.
  void Block(std::string_view bytes, std::int64_t time_us);
  // A whole frame the captured console wrote on its client link: the captured time of the
  // block it answers, or nullopt when it answers none (not compared).
  std::optional<std::int64_t> ConsoleFrame(std::string_view frame, std::int64_t time_us);

 private:
  std::deque<std::int64_t> open_;
  std::optional<std::int64_t> answering_;
  int last_rank_ = -1;
};

enum class DifferenceKind {
  Differs,      // a frame came where another was expected
  NeverCame,    // an expected answer, still missing at the end
  NotExpected,  // a frame received, with no answer left to expect at the end
};

struct Difference {
  DifferenceKind kind = DifferenceKind::Differs;
  std::uint64_t answer = 0;  // the expected answer's number on its link, 1, 2, ...; NotExpected: 0
  std::int64_t time_us = 0;  // the expected answer's captured time
  std::string expected;      // its bytes; empty for NotExpected
  std::string received;      // empty for NeverCame
};

class AnswerMatcher {
 public:
  static constexpr std::int64_t kAnyOrderUs = 50'000;

  // The next answer the captured console gave, answering the block captured at block_us.
  // Answers are given in the order they were captured.
  void Expect(std::string frame, std::int64_t time_us, std::int64_t block_us);
  // A frame (or bytes that are not one) the console under test sent.
  void Receive(std::string frame);
  // Nothing more will be expected or received: what is left is counted.
  void Finish();

  // The differences found since the last call, in the order found.
  std::vector<Difference> TakeDifferences();

  std::uint64_t Expected() const { return expected_count_; }
  std::uint64_t Matched() const { return matched_; }
  std::uint64_t Differing() const { return differing_; }
  std::uint64_t NeverCame() const { return never_came_; }
  std::uint64_t NotExpected() const { return not_expected_; }
  // Frames received that wait for their expected answer to be read from the file.
  std::size_t Waiting() const { return received_.size(); }
  // Answers expected that have not come yet.
  std::size_t Outstanding() const { return expected_.size(); }

 private:
  struct Answer {
    std::string frame;
    std::int64_t time_us;
    std::int64_t block_us;
    std::uint64_t number;
  };
  void Match();

  std::deque<Answer> expected_;
  std::deque<std::string> received_;
  std::vector<Difference> found_;
  bool finished_ = false;
  std::uint64_t expected_count_ = 0, matched_ = 0, differing_ = 0, never_came_ = 0,
                not_expected_ = 0;
};

// A frame as a difference line shows it: decoded ("60 100", "data 011xFMY", "3 bytes not a
// frame") with every byte outside printable ASCII as \xHH.
std::string AnswerText(std::string_view frame);
// The bytes in hex, cut after max_bytes with " ..." ("02 36 30 ...").
std::string AnswerHex(std::string_view frame, std::size_t max_bytes = 16);
