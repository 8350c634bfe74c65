/*
 * Turns frames, link events, expectations, command errors and the closing summary into finished
 * output strings, each ending in a newline. The public formatters choose between text and JSON and
 * build the whole string before returning it; they keep no state and write nothing out themselves.
 * Frames and expectations share TextFields and JsonFields, so a frame reads the same wherever it
 * is shown. Frame bytes pass through Printable or a hex helper first, and JsonString then adds the
 * escaping that JSON needs on top. Both clock forms take their fields from SplitTime, so they
 * agree.
 */
#include "terminal/report.h"

#include <chrono>
#include <cstdio>

#include "frames/control_frame.h"
#include "notation/hex_digits.h"

namespace {

std::string Hex(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) AppendHexByte(text, c);
  return text;
}

// A wall-clock time in UTC, split into its fields (the calendar of std::chrono: the same on
// every platform, no C library call).
struct Split {
  int year;
  unsigned month, day;
  long hour, minute, second, micros;
};

Split SplitTime(WallTime at) {
  using namespace std::chrono;
  const auto since = at.time_since_epoch();
  // Floor, not truncation, keeps the time of day from going negative before 1970: one second
  // before the epoch becomes day -1 plus 86399 s, which is 1969-12-31 23:59:59.
  const auto days_since = floor<days>(since);
  const year_month_day date{sys_days(days_since)};
  const hh_mm_ss<microseconds> time(duration_cast<microseconds>(since - days_since));
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<long>(time.hours().count()),
          static_cast<long>(time.minutes().count()),
          static_cast<long>(time.seconds().count()),
          static_cast<long>(time.subseconds().count())};
}

// Least, median and most of the pauses a frame came with.
struct PauseFigures {
  Nanos least, median, most;
};
// Feeds the pauses through a Histogram and reads the three figures back. The list must not be
// empty, because the optionals are dereferenced unchecked; FormatFrame tests for that before both
// calls.
PauseFigures FiguresOf(const std::vector<Nanos>& pauses) {
  Histogram h;
  for (Nanos p : pauses) h.Add(p);
  return {*h.Least(), *h.Quantile(0.5), *h.Most()};
}

// Builds the part of a text line that describes one frame, without time, link or newline, so that
// FormatFrame and FormatExpectation can put their own words around it.
std::string TextFields(const DecodedItem& item) {
  std::string line;
  switch (item.kind) {
    case ItemKind::Control:
      line = "control " + Printable(item.code) + " " + Printable(item.number);
      if (item.filler != "00") line += " filler " + Printable(item.filler);
      line += " check ";
      // A wrong check byte is shown beside the one expected, both in hex. Here expected_check
      // holds the raw byte, and substr throws if the item is shorter than kCheckOffset, so a
      // Control item has to reach at least that far.
      line += item.check_ok ? "ok"
                            : "wrong " + SpacedHex(item.bytes.substr(kCheckOffset, 1)) + " (want " +
                                  SpacedHex(item.expected_check) + ")";
      break;
    case ItemKind::Data:
      line = "data \"" + Printable(item.payload) + "\" crc " + Printable(item.crc_text);
      // For data, expected_check is already text like crc_text, so it is printed without hex
      // conversion.
      line += item.check_ok ? " ok" : " wrong (want " + item.expected_check + ")";
      break;
    case ItemKind::Unknown:
      line = "bytes " + SpacedHex(item.bytes);
      if (item.incomplete) line += " (incomplete)";
      break;
  }
  return line;
}

// Returns members that each start with a comma, to be appended to an object that already has one.
// FormatExpectation, which opens a new object with them, cuts the first comma off.
std::string JsonFields(const DecodedItem& item) {
  std::string json;
  switch (item.kind) {
    case ItemKind::Control:
      // Two layers of escaping: byte 02 becomes the four characters \x02 in Printable, and
      // JsonString doubles the backslash, so a JSON parser gets back the text \x02.
      json = ",\"kind\":\"control\",\"code\":" + JsonString(Printable(item.code)) +
             ",\"number\":" + JsonString(Printable(item.number)) +
             ",\"filler\":" + JsonString(Printable(item.filler)) +
             ",\"check\":" + (item.check_ok ? "\"ok\"" : "\"wrong\"") +
             ",\"check_expected\":" + JsonString(Hex(item.expected_check));
      break;
    case ItemKind::Data:
      json = ",\"kind\":\"data\",\"payload\":" + JsonString(Printable(item.payload)) +
             ",\"crc\":" + JsonString(Printable(item.crc_text)) +
             ",\"check\":" + (item.check_ok ? "\"ok\"" : "\"wrong\"") +
             ",\"check_expected\":" + JsonString(item.expected_check);
      break;
    case ItemKind::Unknown:
      json = ",\"kind\":\"bytes\"";
      if (item.incomplete) json += ",\"incomplete\":true";
      break;
  }
  return json + ",\"hex\":" + JsonString(Hex(item.bytes));
}

}  // namespace

std::string Number(double value) {
  char text[32];
  // Rounds to three decimals first, so 0.0004 becomes 0.000 and ends as 0.
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  // The stripping of zeros stops at the point, so 100 goes from 100.000 to 100. and then to 100,
  // keeping its own zeros.
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string Printable(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    // Doubling the backslash keeps the result unambiguous: a received byte 02 gives \x02, while
    // the four characters \x02 received as text give \\x02.
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      AppendHexByte(text, c);
    }
  }
  return text;
}

// Since a backslash is left alone, a real byte 02 and a typed \x02 come out alike; the result is
// for reading, not for turning back into bytes.
std::string AsWritten(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      shown += "\\x";
      AppendHexByte(shown, c);
    }
  }
  return shown;
}

std::string SpacedHex(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    AppendHexByte(text, c);
  }
  return text;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      json += "\\u00";
      AppendHexByte(json, c);
    } else {
      json += static_cast<char>(c);
    }
  }
  return json + "\"";
}

std::string ClockText(WallTime at) {
  const Split s = SplitTime(at);
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld.%06ld", s.hour, s.minute, s.second, s.micros);
  return text;
}

std::string IsoTime(WallTime at) {
  const Split s = SplitTime(at);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%06ldZ", s.year, s.month,
                s.day, s.hour, s.minute, s.second, s.micros);
  return text;
}

std::string FormatFrame(const FrameReport& report, OutputFormat format) {
  // report.item has to point at a live item; it is dereferenced without a test.
  const DecodedItem& item = *report.item;
  const bool received = report.direction == Direction::Received;
  if (format == OutputFormat::Text) {
    std::string line =
        ClockText(report.at) + " " + report.link + (received ? " < " : " > ") + TextFields(item);
    if (report.latency) line += " latency " + FormatMs(*report.latency);
    if (!item.pauses.empty()) {
      const PauseFigures p = FiguresOf(item.pauses);
      // Each pause lies between two pieces, so there is one piece more than pauses: two pauses
      // mean three pieces.
      line += " pieces " + std::to_string(item.pauses.size() + 1) + " pauses " + FormatMs(p.least) +
              "/" + FormatMs(p.median) + "/" + FormatMs(p.most);
    }
    return line + "\n";
  }
  std::string json = "{\"type\":\"frame\",\"time\":\"" + IsoTime(report.at) +
                     "\",\"link\":" + JsonString(report.link) +
                     ",\"dir\":" + (received ? "\"rx\"" : "\"tx\"") + JsonFields(item);
  if (report.latency) json += ",\"latency_ms\":" + Number(ToMs(*report.latency));
  // Always given in JSON, as 1 for a frame without pauses, while the text line mentions pieces
  // only when there was a pause.
  json += ",\"pieces\":" + std::to_string(item.pauses.size() + 1);
  if (!item.pauses.empty()) {
    const PauseFigures p = FiguresOf(item.pauses);
    json += ",\"pause_ms\":{\"least\":" + Number(ToMs(p.least)) +
            ",\"median\":" + Number(ToMs(p.median)) + ",\"most\":" + Number(ToMs(p.most)) + "}";
  }
  return json + "}\n";
}

std::string FormatLinkEvent(WallTime at, std::string_view link, std::string_view event,
                            std::string_view detail, OutputFormat format) {
  if (format == OutputFormat::Text) {
    std::string line = ClockText(at) + " " + std::string(link) + " " + std::string(event);
    // An empty detail adds nothing to the text line, but the JSON object still carries it as an
    // empty string, so its set of keys stays the same.
    if (!detail.empty()) line += " " + std::string(detail);
    return line + "\n";
  }
  return "{\"type\":\"link\",\"time\":\"" + IsoTime(at) + "\",\"link\":" + JsonString(link) +
         ",\"event\":" + JsonString(event) + ",\"detail\":" + JsonString(detail) + "}\n";
}

std::string FormatExpectation(const ExpectationReport& report, OutputFormat format) {
  if (format == OutputFormat::Text) {
    std::string line =
        ClockText(report.at) + " " + AsWritten(report.where) + " " + AsWritten(report.text) + ": ";
    if (report.met) {
      line += "met";
      if (report.after) line += " after " + FormatMs(*report.after);
      if (report.item) line += " by " + report.link + " " + TextFields(*report.item);
    } else {
      line += "FAILED";
      // Unfinished is tested before the frame, so it wins when both are set. A frame here is the
      // one that broke the expectation; with neither, nothing matching came.
      if (report.unfinished) {
        line += ": the run ended before it was decided";
      } else if (report.item) {
        line += ": " + report.link + " " + TextFields(*report.item);
      } else {
        line += ": nothing matching arrived";
      }
    }
    return line + "\n";
  }
  std::string json = "{\"type\":\"expect\",\"time\":\"" + IsoTime(report.at) +
                     "\",\"where\":" + JsonString(report.where) +
                     ",\"line\":" + JsonString(report.text) +
                     ",\"met\":" + (report.met ? "true" : "false");
  if (report.unfinished) json += ",\"unfinished\":true";
  if (report.after) json += ",\"after_ms\":" + Number(ToMs(*report.after));
  if (report.item) {
    // The link is given only along with a frame. substr(1) drops the leading comma of JsonFields,
    // since these members open an object of their own.
    json += ",\"link\":" + JsonString(report.link) + ",\"frame\":{" +
            JsonFields(*report.item).substr(1) + "}";
  }
  return json + "}\n";
}

std::string FormatCommandError(WallTime at, std::string_view where, std::string_view text,
                               std::string_view why, OutputFormat format) {
  if (format == OutputFormat::Text)
    return ClockText(at) + " " + AsWritten(where) + " " + AsWritten(text) +
           ": FAILED: " + std::string(why) + "\n";
  return "{\"type\":\"command\",\"time\":\"" + IsoTime(at) + "\",\"where\":" + JsonString(where) +
         ",\"line\":" + JsonString(text) + ",\"error\":" + JsonString(why) + "}\n";
}

std::string FormatSummary(const SummaryReport& summary, OutputFormat format) {
  const RunCounts& c = summary.counts;
  const std::uint64_t received = c.control_received + c.data_received + c.unknown_received;
  // CPU time over elapsed time: 0.5 s over 2 s gives 0.25. The test avoids dividing by zero when
  // no time was measured.
  const double share = summary.wall_seconds > 0 ? summary.cpu_seconds / summary.wall_seconds : 0;
  const Histogram& latency = *summary.latency;
  const Histogram& pauses = *summary.pauses;
  if (format == OutputFormat::Text) {
    std::string text =
        "summary: " + std::to_string(c.frames_sent) + " sent (" + std::to_string(c.bytes_sent) +
        " bytes), " + std::to_string(received) + " received (" +
        std::to_string(c.control_received) + " control, " + std::to_string(c.data_received) +
        " data, " + std::to_string(c.unknown_received) + " unknown; " +
        std::to_string(c.bytes_received) + " bytes), " + std::to_string(c.check_errors) +
        " check errors, " + std::to_string(c.crc_errors) + " CRC errors\n";
    text += "  latency: ";
    // The count is tested first because the figures of an empty histogram have no value to
    // dereference.
    if (latency.Count() == 0) {
      text += "no replies\n";
    } else {
      text += "median " + FormatMs(*latency.Quantile(0.5)) + ", 99th percentile " +
              FormatMs(*latency.Quantile(0.99)) + " over " + std::to_string(latency.Count()) +
              " replies\n";
    }
    text += "  pauses between paced bytes: ";
    if (pauses.Count() == 0) {
      text += "none\n";
    } else {
      text += "least " + FormatMs(*pauses.Least()) + ", median " + FormatMs(*pauses.Quantile(0.5)) +
              ", most " + FormatMs(*pauses.Most()) + " over " + std::to_string(pauses.Count()) +
              " pauses\n";
    }
    text += "  expectations: " + std::to_string(c.expectations_met) + " met, " +
            std::to_string(c.expectations_failed) + " failed";
    if (c.expectations_unfinished > 0)
      text += " (" + std::to_string(c.expectations_unfinished) + " never finished: the run ended)";
    text += "; commands failed: " + std::to_string(c.commands_failed) + "\n";
    text += "  links: " + std::to_string(c.links_opened) + " opened, " +
            std::to_string(c.links_failed) + " failed, " + std::to_string(c.links_lost) +
            " closed by the other end";
    if (c.writes_dropped > 0)
      text += "; " + std::to_string(c.writes_dropped) + " sends dropped (peer not reading)";
    text += "\n  cpu: " + Number(summary.cpu_seconds) + " s over " + Number(summary.wall_seconds) +
            " s (" + Number(share) + " of a core)\n";
    return text;
  }
  // JSON keeps the key and writes null where a figure has no value, so a reader can tell no
  // measurement from a measured 0.
  auto ms = [](std::optional<Nanos> d) { return d ? Number(ToMs(*d)) : std::string("null"); };
  return "{\"type\":\"summary\",\"sent\":" + std::to_string(c.frames_sent) +
         ",\"bytes_sent\":" + std::to_string(c.bytes_sent) +
         ",\"received\":" + std::to_string(received) +
         ",\"control\":" + std::to_string(c.control_received) +
         ",\"data\":" + std::to_string(c.data_received) +
         ",\"unknown\":" + std::to_string(c.unknown_received) +
         ",\"bytes_received\":" + std::to_string(c.bytes_received) +
         ",\"check_errors\":" + std::to_string(c.check_errors) +
         ",\"crc_errors\":" + std::to_string(c.crc_errors) +
         ",\"replies\":" + std::to_string(latency.Count()) +
         ",\"latency_median_ms\":" + ms(latency.Quantile(0.5)) +
         ",\"latency_p99_ms\":" + ms(latency.Quantile(0.99)) +
         ",\"pauses\":" + std::to_string(pauses.Count()) +
         ",\"pause_least_ms\":" + ms(pauses.Least()) +
         ",\"pause_median_ms\":" + ms(pauses.Quantile(0.5)) +
         ",\"pause_most_ms\":" + ms(pauses.Most()) +
         ",\"expectations_met\":" + std::to_string(c.expectations_met) +
         ",\"expectations_failed\":" + std::to_string(c.expectations_failed) +
         ",\"expectations_unfinished\":" + std::to_string(c.expectations_unfinished) +
         ",\"commands_failed\":" + std::to_string(c.commands_failed) +
         ",\"links_opened\":" + std::to_string(c.links_opened) +
         ",\"links_failed\":" + std::to_string(c.links_failed) +
         ",\"links_lost\":" + std::to_string(c.links_lost) +
         ",\"sends_dropped\":" + std::to_string(c.writes_dropped) +
         ",\"cpu_seconds\":" + Number(summary.cpu_seconds) +
         ",\"wall_seconds\":" + Number(summary.wall_seconds) + ",\"core_share\":" + Number(share) +
         "}\n";
}
