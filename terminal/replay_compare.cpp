#include "terminal/replay_compare.h"

#include <algorithm>

#include "frames/control_frame.h"
#include "frames/frame_parser.h"
#include "terminal/reply_matcher.h"
#include "terminal/report.h"

void AnswerClassifier::Block(std::string_view bytes, std::int64_t time_us) {
  const std::string_view code = bytes.size() >= kCodeOffset + kCodeSize
                                    ? bytes.substr(kCodeOffset, kCodeSize)
                                    : std::string_view();
  if (code == kCodeAck || code == kCodeNak) return;
  if (open_.size() == kMaxOpen) open_.pop_front();
  open_.push_back(time_us);
}

std::optional<std::int64_t> AnswerClassifier::ConsoleFrame(std::string_view frame,
                                                           std::int64_t time_us) {
  const std::vector<FrameItem> items = ParseBlock(frame);
  if (items.size() != 1 || items[0].kind != FrameItemKind::Control) {
    // Send Data, or bytes that are no frame: the console's automatic answers are control
    // frames only.
    answering_.reset();
    last_rank_ = -1;
    return std::nullopt;
  }
  const int rank = ReplyRank(items[0].code);
  if (rank <= last_rank_ || !answering_) {
    answering_.reset();
    while (!open_.empty() && time_us - open_.front() > kGiveUpUs) open_.pop_front();
    if (!open_.empty() && open_.front() <= time_us) {
      answering_ = open_.front();
      open_.pop_front();
    }
  }
  last_rank_ = rank;
  return answering_;
}

void AnswerMatcher::Expect(std::string frame, std::int64_t time_us, std::int64_t block_us) {
  ++expected_count_;
  expected_.push_back({std::move(frame), time_us, block_us, expected_count_});
  Match();
}

void AnswerMatcher::Receive(std::string frame) {
  received_.push_back(std::move(frame));
  Match();
}

void AnswerMatcher::Finish() {
  finished_ = true;
  Match();
  for (Answer& a : expected_) {
    ++never_came_;
    found_.push_back({DifferenceKind::NeverCame, a.number, a.time_us, std::move(a.frame), {}});
  }
  expected_.clear();
  for (std::string& r : received_) {
    ++not_expected_;
    found_.push_back({DifferenceKind::NotExpected, 0, 0, {}, std::move(r)});
  }
  received_.clear();
}

void AnswerMatcher::Match() {
  while (!received_.empty() && !expected_.empty()) {
    const std::string& got = received_.front();
    const std::int64_t window_end = expected_.front().block_us + kAnyOrderUs;
    auto group_end = std::find_if(expected_.begin(), expected_.end(),
                                  [&](const Answer& a) { return a.block_us >= window_end; });
    const auto same =
        std::find_if(expected_.begin(), group_end, [&](const Answer& a) { return a.frame == got; });
    if (same != group_end) {
      ++matched_;
      expected_.erase(same);
      received_.pop_front();
      continue;
    }
    // An answer of this group may still be read from the file: wait for it.
    if (group_end == expected_.end() && !finished_) return;
    Answer head = std::move(expected_.front());
    expected_.pop_front();
    ++differing_;
    found_.push_back({DifferenceKind::Differs, head.number, head.time_us, std::move(head.frame),
                      std::move(received_.front())});
    received_.pop_front();
  }
}

std::vector<Difference> AnswerMatcher::TakeDifferences() {
  std::vector<Difference> taken = std::move(found_);
  found_.clear();
  return taken;
}

std::string AnswerText(std::string_view frame) {
  const std::vector<FrameItem> items = ParseBlock(frame);
  if (items.size() == 1 && items[0].kind == FrameItemKind::Control) {
    std::string text = Printable(items[0].code) + " " + Printable(items[0].number);
    if (!items[0].check_ok) text += " (wrong check character)";
    return text;
  }
  if (items.size() == 1 && items[0].kind == FrameItemKind::Data) {
    std::string text = "data " + Printable(items[0].payload);
    if (!items[0].check_ok) text += " (wrong CRC text)";
    return text;
  }
  return std::to_string(frame.size()) + (frame.size() == 1 ? " byte" : " bytes") + " not a frame";
}

std::string AnswerHex(std::string_view frame, std::size_t max_bytes) {
  if (frame.size() <= max_bytes) return SpacedHex(frame);
  return SpacedHex(frame.substr(0, max_bytes)) + " ...";
}
