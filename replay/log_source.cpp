// The console's traffic log (traffic_log/traffic_log.h describes its lines), a line at a time,
// into conversation events: connect opens, recv is the terminal's bytes, sent the console's (the
// bytes that left), disconnect closes, and after an error the close is a reset.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "frames/quoted.h"
#include "log_record/log_record.h"
#include "replay/readers.h"

namespace replay {

namespace {

using LogEvent = log_record::Event;
using log_record::Status;

Link LinkOf(log_record::Link link) {
  return link == log_record::Link::Client ? Link::Client : Link::Server;
}

std::string EndpointOf(const log_record::Line& line) {
  const std::string port = std::to_string(line.port);
  // An IPv6 address in brackets, as a capture's are, unless the log has them already.
  if (line.address.find(':') != std::string::npos && !line.address.starts_with('['))
    return "[" + line.address + "]:" + port;
  return line.address + ":" + port;
}

struct Conversation {
  std::uint32_t number = 0;
  bool failed = false;  // an error came before its end
  Side reset_by = Side::Console;
};

class LogSource final : public QueuedSource {
 public:
  LogSource(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}
  ~LogSource() override { std::fclose(file_); }

 private:
  // The next line into line_, without its line feed; false at the end of the file, or on a
  // line too long or cut (said).
  bool GetLine();
  void ReadMore() override { ReadLine(); }
  void ReadLine();
  void Play(const log_record::Line& line);
  // The events that end a conversation.
  void End(const Conversation& c, const log_record::Line& line);
  void Emit(const Conversation& c, const log_record::Line& line, EventKind kind, Side side,
            std::string bytes = {});

  std::FILE* file_;
  std::string name_;
  char buffer_[64 * 1024];
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  std::string line_;
  std::uint64_t line_number_ = 0;
  bool started_ = false;
  std::int64_t origin_us_ = 0;
  std::int64_t last_us_ = 0;
  std::uint32_t conversations_ = 0;
  std::map<std::pair<Link, std::string>, Conversation> open_;
  log_record::Line parsed_;
};

bool LogSource::GetLine() {
  line_.clear();
  for (;;) {
    if (at_ == filled_) {
      filled_ = std::fread(buffer_, 1, sizeof buffer_, file_);
      at_ = 0;
      if (filled_ == 0) break;
    }
    const char* start = buffer_ + at_;
    const auto* feed = static_cast<const char*>(std::memchr(start, '\n', filled_ - at_));
    const std::size_t length =
        feed != nullptr ? static_cast<std::size_t>(feed - start) : filled_ - at_;
    line_.append(start, length);
    at_ += length;
    if (feed != nullptr) {
      ++at_;
      ++line_number_;
      // A log that passed through a tool with CRLF line ends reads as it was written.
      if (line_.ends_with('\r')) line_.pop_back();
      return true;
    }
    if (line_.size() > kMaxLogLine) {
      failure_ = name_ + " line " + std::to_string(line_number_ + 1) + " is longer than " +
                 std::to_string(kMaxLogLine >> 20) + " MiB: not a traffic log line";
      return false;
    }
  }
  if (std::ferror(file_)) {
    failure_ = name_ + " could not be read past line " + std::to_string(line_number_) + ": " +
               std::strerror(errno);
  } else if (!line_.empty()) {
    warnings_.push_back(name_ + " ends in the middle of line " + std::to_string(line_number_ + 1) +
                        " (no line feed): played up to the " + "line before it");
  }
  return false;
}

void LogSource::ReadLine() {
  if (!GetLine()) {
    done_ = true;
    return;
  }
  ++counts_.packets;
  log_record::LineError error;
  if (!log_record::ParseLine(line_, &parsed_, &error)) {
    // The part that failed, or where the line ended when a part is missing.
    const std::string_view part = std::string_view(line_).substr(error.at, error.length);
    failure_ = name_ + " line " + std::to_string(line_number_) + " is not a traffic log line (" +
               error.reason + "): " + (part.empty() ? "at its end" : Quoted(part));
    done_ = true;
    return;
  }
  if (!started_) {
    started_ = true;
    origin_us_ = parsed_.time_us;
  }
  // The wall clock the log was written by may step back: events never do.
  last_us_ = std::max(last_us_, parsed_.time_us - origin_us_);
  parsed_.time_us = last_us_;
  Play(parsed_);
}

void LogSource::Emit(const Conversation& c, const log_record::Line& line, EventKind kind, Side side,
                     std::string bytes) {
  events_.push_back(Event{line.time_us, c.number, LinkOf(line.link), kind, side, EndpointOf(line),
                          std::move(bytes)});
}

void LogSource::End(const Conversation& c, const log_record::Line& line) {
  // The log does not say who closed first: as the console's capture writes it, the terminal's
  // FIN, then the console's; after an error, a reset.
  if (c.failed) {
    Emit(c, line, EventKind::Reset, c.reset_by);
  } else {
    Emit(c, line, EventKind::Close, Side::Terminal);
    Emit(c, line, EventKind::Close, Side::Console);
  }
}

void LogSource::Play(const log_record::Line& line) {
  // Lines without a terminal (the server's own failures) are no conversation's.
  if (line.address.empty() || line.port < 0) return;
  const Link link = LinkOf(line.link);
  const auto key = std::make_pair(link, EndpointOf(line));
  const Side opener = link == Link::Server ? Side::Terminal : Side::Console;
  auto it = open_.find(key);
  const auto open = [&] {
    Conversation c;
    c.number = ++conversations_;
    it = open_.insert_or_assign(key, c).first;
    Emit(it->second, line, EventKind::Open, opener);
  };
  switch (line.event) {
    case LogEvent::Connect:
      // After a connection whose end the log did not see: it ends first, as a disconnect
      // would have ended it, so no two play at once.
      if (it != open_.end()) End(it->second, line);
      open();
      return;
    case LogEvent::Recv:
    case LogEvent::Sent: {
      const bool from_terminal = line.event == LogEvent::Recv;
      // Only the bytes that left: none of a failed send or of a frame a fault rule dropped.
      std::uint64_t left = *line.n;
      if (!from_terminal) {
        switch (*line.status) {
          case Status::Ok:
            break;
          case Status::Cut:
            left -= *line.unsent;
            break;
          case Status::Failed:
          case Status::Dropped:
            return;
        }
      }
      if (left == 0) return;
      if (it == open_.end()) open();  // the log began while the connection stood
      std::string bytes = std::move(*parsed_.bytes);
      bytes.resize(static_cast<std::size_t>(left));
      Emit(it->second, line, EventKind::Data, from_terminal ? Side::Terminal : Side::Console,
           std::move(bytes));
      return;
    }
    case LogEvent::Error: {
      if (it == open_.end()) return;
      // As the console's capture tells it: a reset by the terminal when the system said the
      // peer reset the connection (or the pipe broke), a reset by the console otherwise.
      it->second.failed = true;
      // The error's code is written in parentheses ("Connection reset by peer (104)"), as
      // the system the console ran on gives it, whichever this one is.
      bool by_terminal = false;
      const std::string& why = *line.why;
      for (std::size_t open = why.find('('); open != std::string::npos && !by_terminal;
           open = why.find('(', open + 1)) {
        const std::size_t close = why.find(')', open);
        const std::string digits =
            close == std::string::npos ? std::string() : why.substr(open + 1, close - open - 1);
        by_terminal = !digits.empty() && digits.size() <= 9 &&
                      digits.find_first_not_of("0123456789") == std::string::npos &&
                      log_record::ResetByPeer(std::stoi(digits));
      }
      it->second.reset_by = by_terminal ? Side::Terminal : Side::Console;
      return;
    }
    case LogEvent::Disconnect:
      if (it == open_.end()) return;
      End(it->second, line);
      open_.erase(it);
      return;
  }
}

}  // namespace

bool StartsLikeLogLine(std::string_view text) {
  using log_record::kTimeLength;
  if (text.size() <= kTimeLength || !log_record::ParseTime(text.substr(0, kTimeLength)) ||
      text[kTimeLength] != ' ')
    return false;
  text.remove_prefix(kTimeLength + 1);
  for (const log_record::Link link : log_record::kLinks) {
    const std::string_view name = log_record::NameOf(link);
    if (text.starts_with(name) && text.substr(name.size()).starts_with(' ')) return true;
  }
  return false;
}

Opened OpenLog(std::FILE* file, const std::string& name) {
  return {std::make_unique<LogSource>(file, name), {}};
}

}  // namespace replay
