// The console's traffic log (traffic_log/traffic_log.h describes its lines), a line at a time,
// into conversation events: connect opens, recv is the terminal's bytes, sent the console's (the
// bytes that left), disconnect closes, and after an error the close is a reset.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "frames/quoted.h"
#include "notation/hex_digits.h"
#include "notation/whole_number.h"
#include "replay/readers.h"

namespace replay {

namespace {

constexpr std::size_t kTimeLength = 27;  // YYYY-MM-DDThh:mm:ss.uuuuuuZ

bool Digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int Number(std::string_view digits) {
  int value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Microseconds since the epoch of a line's time, or nullopt when it is not one.
std::optional<std::int64_t> TimeOf(std::string_view text) {
  if (text.size() != kTimeLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != '.' || text[26] != 'Z')
    return std::nullopt;
  if (!Digits(text.substr(0, 4)) || !Digits(text.substr(5, 2)) || !Digits(text.substr(8, 2)) ||
      !Digits(text.substr(11, 2)) || !Digits(text.substr(14, 2)) || !Digits(text.substr(17, 2)) ||
      !Digits(text.substr(20, 6)))
    return std::nullopt;
  using namespace std::chrono;
  const year_month_day day{year{Number(text.substr(0, 4))},
                           month{static_cast<unsigned>(Number(text.substr(5, 2)))},
                           std::chrono::day{static_cast<unsigned>(Number(text.substr(8, 2)))}};
  const int hour = Number(text.substr(11, 2));
  const int minute = Number(text.substr(14, 2));
  const int second = Number(text.substr(17, 2));
  if (!day.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const auto since = sys_days{day}.time_since_epoch() + hours{hour} + minutes{minute} +
                     seconds{second} + microseconds{Number(text.substr(20, 6))};
  return duration_cast<microseconds>(since).count();
}

bool HexBytes(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  bytes->reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// An address as the log writes it (log_escape.h, Bare): ! to ~ but " and \ as they are, \xHH
// for every other byte.
bool BareAddress(std::string_view text, std::string* address) {
  address->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
      const int high = HexDigitValue(text[i + 2]);
      const int low = HexDigitValue(text[i + 3]);
      if (high < 0 || low < 0) return false;
      address->push_back(static_cast<char>(high * 16 + low));
      i += 3;
    } else if (c < '!' || c > '~' || c == '"') {
      return false;
    } else {
      address->push_back(c);
    }
  }
  return !address->empty();
}

// The end of a quoted value (log_escape.h, Quoted) that text starts with, past its closing
// quote, or npos when it is not one.
std::size_t QuotedEnd(std::string_view text) {
  if (text.empty() || text[0] != '"') return std::string_view::npos;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string_view::npos;
    if (c != '\\') continue;
    if (i + 1 >= text.size()) return std::string_view::npos;
    const char e = text[++i];
    std::size_t digits = 0;
    if (e == 'x') {
      digits = 2;
    } else if (e == 'u') {
      digits = 4;
    } else if (e != '"' && e != '\\' && e != 't' && e != 'n' && e != 'r') {
      return std::string_view::npos;
    }
    for (std::size_t d = 0; d < digits; ++d)
      if (++i >= text.size() || HexDigitValue(text[i]) < 0) return std::string_view::npos;
  }
  return std::string_view::npos;
}

enum class LogEvent { Connect, Disconnect, Error, Recv, Sent };
enum class SentStatus { Ok, Cut, Failed };

// One line's fields, as far as playing needs them.
struct LogLine {
  std::int64_t time_us = 0;
  Link link = Link::Server;
  std::string address;  // empty: not known
  int port = -1;
  LogEvent event = LogEvent::Connect;
  SentStatus status = SentStatus::Ok;
  std::optional<std::uint64_t> n;
  std::optional<std::uint64_t> unsent;
  std::optional<std::string> hex;
  std::string why;  // error and failed sends: the quoted text, escapes kept
};

// Parses a line without its line feed; on failure, says why in *reason.
bool ParseLine(std::string_view line, LogLine* out, std::string* reason) {
  const auto fail = [reason](const char* why) {
    *reason = why;
    return false;
  };
  const auto time = TimeOf(line.substr(0, kTimeLength));
  if (!time) return fail("no time");
  out->time_us = *time;
  line.remove_prefix(kTimeLength);
  if (line.starts_with(" client ")) {
    out->link = Link::Client;
  } else if (line.starts_with(" server ")) {
    out->link = Link::Server;
  } else {
    return fail("no link");
  }
  line.remove_prefix(8);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return fail("no event");
  const std::string_view endpoint = line.substr(0, blank);
  line.remove_prefix(blank + 1);
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return fail("no address:port");
  const std::string_view address = endpoint.substr(0, colon);
  const std::string_view port = endpoint.substr(colon + 1);
  if (address == "-") {
    out->address.clear();
  } else if (!BareAddress(address, &out->address)) {
    return fail("a bad address");
  }
  if (port == "-") {
    out->port = -1;
  } else if (Digits(port) && port.size() <= 5 && Number(port) <= 65535) {
    out->port = Number(port);
  } else {
    return fail("a bad port");
  }

  const std::size_t event_end = std::min(line.find(' '), line.size());
  const std::string_view event = line.substr(0, event_end);
  line.remove_prefix(event_end);
  static constexpr std::pair<std::string_view, LogEvent> kEvents[] = {
      {"connect", LogEvent::Connect},
      {"disconnect", LogEvent::Disconnect},
      {"error", LogEvent::Error},
      {"recv", LogEvent::Recv},
      {"sent", LogEvent::Sent}};
  bool known = false;
  for (const auto& [name, kind] : kEvents) {
    if (event == name) {
      out->event = kind;
      known = true;
    }
  }
  if (!known) return fail("an unknown event");

  // The fields, each at most once and in the log's order.
  static constexpr std::string_view kKeys[] = {"status", "n",      "unsent", "first", "last",
                                               "hex",    "frames", "text",   "why"};
  std::size_t next_key = 0;
  bool has_status = false;
  bool has_why = false;
  out->n.reset();
  out->unsent.reset();
  out->hex.reset();
  out->why.clear();
  while (!line.empty()) {
    if (line[0] != ' ') return fail("a field not apart");
    line.remove_prefix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("a field without =");
    const std::string_view key = line.substr(0, equals);
    line.remove_prefix(equals + 1);
    std::size_t index = next_key;
    while (index < std::size(kKeys) && kKeys[index] != key) ++index;
    if (index == std::size(kKeys)) return fail("a field out of place");
    next_key = index + 1;
    if (key == "frames" || key == "text" || key == "why") {
      const std::size_t end = QuotedEnd(line);
      if (end == std::string_view::npos) return fail("a bad quoted field");
      if (key == "why") {
        out->why.assign(line.substr(1, end - 2));
        has_why = true;
      }
      line.remove_prefix(end);
      if (key != "frames" && !line.empty()) return fail("text after the last field");
      continue;
    }
    const std::size_t value_end = std::min(line.find(' '), line.size());
    const std::string_view value = line.substr(0, value_end);
    line.remove_prefix(value_end);
    if (key == "status") {
      if (value == "ok") {
        out->status = SentStatus::Ok;
      } else if (value == "cut") {
        out->status = SentStatus::Cut;
      } else if (value == "failed") {
        out->status = SentStatus::Failed;
      } else {
        return fail("an unknown status");
      }
      has_status = true;
    } else if (key == "n" || key == "unsent") {
      const auto count =
          value.size() > 15 ? std::nullopt : ParseWholeNumber<std::uint64_t>(value, Sign::Refused);
      if (!count) return fail("a bad count");
      (key == "n" ? out->n : out->unsent) = *count;
    } else if (key == "first" || key == "last") {
      if (!TimeOf(value)) return fail("a bad time");
    } else {  // hex
      out->hex = std::string(value);
    }
  }

  switch (out->event) {
    case LogEvent::Connect:
    case LogEvent::Disconnect:
      if (next_key != 0) return fail("fields on a connection line");
      break;
    case LogEvent::Error:
      if (!has_why) return fail("an error without why=");
      break;
    case LogEvent::Recv:
    case LogEvent::Sent:
      if (!out->n || !out->hex) return fail("bytes without n= and hex=");
      if (out->hex->size() != *out->n * 2) return fail("hex= not n= bytes long");
      if (out->event == LogEvent::Recv) break;
      if (!has_status) return fail("a send without status=");
      if (out->status != SentStatus::Ok && (!out->unsent || *out->unsent > *out->n))
        return fail("a cut send without unsent= up to n=");
      break;
  }
  return true;
}

std::string EndpointOf(const LogLine& line) {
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
  void Play(const LogLine& line);
  void Emit(const Conversation& c, const LogLine& line, EventKind kind, Side side,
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
  LogLine parsed_;
  std::string bytes_;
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
  std::string reason;
  if (!ParseLine(line_, &parsed_, &reason)) {
    failure_ = name_ + " line " + std::to_string(line_number_) + " is not a traffic log line (" +
               reason + "): " + Quoted(line_);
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

void LogSource::Emit(const Conversation& c, const LogLine& line, EventKind kind, Side side,
                     std::string bytes) {
  events_.push_back(
      Event{line.time_us, c.number, line.link, kind, side, EndpointOf(line), std::move(bytes)});
}

void LogSource::Play(const LogLine& line) {
  // Lines without a terminal (the server's own failures) are no conversation's.
  if (line.address.empty() || line.port < 0) return;
  const auto key = std::make_pair(line.link, EndpointOf(line));
  const Side opener = line.link == Link::Server ? Side::Terminal : Side::Console;
  auto it = open_.find(key);
  const auto open = [&] {
    Conversation c;
    c.number = ++conversations_;
    it = open_.insert_or_assign(key, c).first;
    Emit(it->second, line, EventKind::Open, opener);
  };
  switch (line.event) {
    case LogEvent::Connect:
      open();  // after a connection that ended unseen, afresh
      return;
    case LogEvent::Recv:
    case LogEvent::Sent: {
      const bool from_terminal = line.event == LogEvent::Recv;
      std::uint64_t left = *line.n;
      if (!from_terminal) {
        if (line.status == SentStatus::Failed) return;
        if (line.status == SentStatus::Cut) left -= *line.unsent;
      }
      if (left == 0) return;
      if (it == open_.end()) open();  // the log began while the connection stood
      HexBytes(*line.hex, &bytes_);
      bytes_.resize(static_cast<std::size_t>(left));
      Emit(it->second, line, EventKind::Data, from_terminal ? Side::Terminal : Side::Console,
           bytes_);
      return;
    }
    case LogEvent::Error: {
      if (it == open_.end()) return;
      // As the console's capture tells it: a reset by the terminal when the system said the
      // peer reset the connection (or the pipe broke), a reset by the console otherwise.
      it->second.failed = true;
      const bool by_terminal =
          line.why.find("(" + std::to_string(ECONNRESET) + ")") != std::string::npos ||
          line.why.find("(" + std::to_string(EPIPE) + ")") != std::string::npos;
      it->second.reset_by = by_terminal ? Side::Terminal : Side::Console;
      return;
    }
    case LogEvent::Disconnect:
      if (it == open_.end()) return;
      // The log does not say who closed first: as the console's capture writes it, the
      // terminal's FIN, then the console's.
      if (it->second.failed) {
        Emit(it->second, line, EventKind::Reset, it->second.reset_by);
      } else {
        Emit(it->second, line, EventKind::Close, Side::Terminal);
        Emit(it->second, line, EventKind::Close, Side::Console);
      }
      open_.erase(it);
      return;
  }
}

}  // namespace

bool StartsLikeLogLine(std::string_view text) {
  if (text.size() < kTimeLength + 8 || !TimeOf(text.substr(0, kTimeLength))) return false;
  text.remove_prefix(kTimeLength);
  return text.starts_with(" client ") || text.starts_with(" server ");
}

Opened OpenLog(std::FILE* file, const std::string& name) {
  return {std::make_unique<LogSource>(file, name), {}};
}

}  // namespace replay
