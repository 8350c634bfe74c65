/*
 * Builds the replay's output as finished strings and writes nothing itself. Each of the three
 * formatters branches on the output format and returns newline-terminated text, with the
 * captured-time and frame helpers supplying pieces of it. Nothing is kept between calls, so they
 * can be called in any order, and the summary only reads the counts and histogram it is given.
 */
#include "terminal/replay_report.h"

#include <cstdio>

namespace {

// Returns a bare object with no newline so that it can be nested as a value; both strings go
// through JsonString.
std::string FrameJson(std::string_view frame) {
  return "{\"text\":" + JsonString(AnswerText(frame)) + ",\"hex\":" + JsonString(SpacedHex(frame)) +
         "}";
}

const char* KindName(DifferenceKind kind) {
  switch (kind) {
    case DifferenceKind::Differs:
      return "differs";
    case DifferenceKind::NeverCame:
      return "never came";
    case DifferenceKind::NotExpected:
      return "not expected";
  }
  // Reached only if kind holds none of the listed enumerators; with no default above, compilers
  // can warn when a new one is not handled.
  return "";
}

}  // namespace

// Integer division cuts to milliseconds rather than rounding: 1512999 gives 1 and 512, shown as
// +1.512s.
std::string CapturedTime(std::int64_t time_us) {
  char text[48];
  std::snprintf(text, sizeof text, "+%lld.%03llds", static_cast<long long>(time_us / 1000000),
                static_cast<long long>(time_us % 1000000 / 1000));
  return text;
}

std::string FormatDifference(std::string_view link, const Difference& d, OutputFormat format) {
  if (format == OutputFormat::Json) {
    std::string json = "{\"type\":\"difference\",\"link\":" + JsonString(link) + ",\"kind\":\"" +
                       KindName(d.kind) + "\"";
    // A frame that was not expected has no captured answer behind it, so the number, time and
    // expected frame are left out rather than printed as defaults.
    if (d.kind != DifferenceKind::NotExpected)
      json += ",\"answer\":" + std::to_string(d.answer) +
              ",\"captured_s\":" + Number(static_cast<double>(d.time_us) / 1e6) +
              ",\"expected\":" + FrameJson(d.expected);
    if (d.kind != DifferenceKind::NeverCame) json += ",\"received\":" + FrameJson(d.received);
    return json + "}\n";
  }
  auto shown = [](std::string_view frame) {
    return AnswerText(frame) + " (" + AnswerHex(frame) + ")";
  };
  std::string line = "differ " + std::string(link);
  if (d.kind != DifferenceKind::NotExpected)
    line += " answer " + std::to_string(d.answer) + " at " + CapturedTime(d.time_us) +
            ": expected " + shown(d.expected);
  // Each ending brings its own punctuation: the first two continue the answer clause with a comma,
  // while the last follows the link name directly and needs a colon.
  switch (d.kind) {
    case DifferenceKind::Differs:
      line += ", got " + shown(d.received);
      break;
    case DifferenceKind::NeverCame:
      line += ", never came";
      break;
    case DifferenceKind::NotExpected:
      line += ": got " + shown(d.received) + ", not expected";
      break;
  }
  return line + "\n";
}

std::string FormatReplayEvent(WallTime at, std::string_view event, std::string_view detail,
                              OutputFormat format) {
  if (format == OutputFormat::Json)
    return "{\"type\":\"replay\",\"time\":\"" + IsoTime(at) + "\",\"event\":" + JsonString(event) +
           ",\"detail\":" + JsonString(detail) + "}\n";
  std::string line = ClockText(at) + " " + std::string(event);
  // Text drops the colon along with an empty detail; JSON keeps the key with an empty string.
  if (!detail.empty()) line += ": " + std::string(detail);
  return line + "\n";
}

std::string FormatReplaySummary(const ReplayCounts& c, const Histogram& lateness, bool compared,
                                OutputFormat format) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  if (format == OutputFormat::Json) {
    // An empty optional becomes a bare null, so the three lateness keys are present even when
    // there is no figure.
    auto ms = [](std::optional<Nanos> d) { return d ? Number(ToMs(*d)) : std::string("null"); };
    std::string json =
        "{\"type\":\"summary\",\"mode\":\"replay\",\"links\":" +
        n(c.server_links + c.client_links) + ",\"server_links\":" + n(c.server_links) +
        ",\"client_links\":" + n(c.client_links) + ",\"links_failed\":" + n(c.links_failed) +
        ",\"links_lost\":" + n(c.links_lost) + ",\"blocks_written\":" + n(c.blocks_written) +
        ",\"bytes_written\":" + n(c.bytes_written) + ",\"writes_dropped\":" + n(c.writes_dropped) +
        ",\"write_late_median_ms\":" + ms(lateness.Quantile(0.5)) +
        ",\"write_late_p99_ms\":" + ms(lateness.Quantile(0.99)) +
        ",\"write_late_most_ms\":" + ms(lateness.Most()) +
        ",\"compared\":" + (compared ? "true" : "false");
    // With --compare none these keys are absent rather than zero, so a reader must check
    // "compared" before using them.
    if (compared)
      json += ",\"answers_expected\":" + n(c.answers_expected) +
              ",\"answers_matched\":" + n(c.answers_matched) +
              ",\"differences\":" + n(c.Differences()) + ",\"differing\":" + n(c.differing) +
              ",\"never_came\":" + n(c.never_came) + ",\"not_expected\":" + n(c.not_expected) +
              ",\"not_compared\":" + n(c.not_compared);
    json += ",\"received_on_server_links\":" + n(c.received_on_server) +
            ",\"packets\":" + n(c.packets) + ",\"not_tcp\":" + n(c.not_tcp) +
            ",\"other_tcp\":" + n(c.other_tcp) + ",\"gaps\":" + n(c.gaps) + "}\n";
    return json;
  }
  // The total adds both kinds of link and does not subtract failed or lost ones: 2 server and 1
  // client links give 3 even if one failed.
  std::string text = "summary: " + n(c.server_links + c.client_links) + " links (" +
                     n(c.server_links) + " server, " + n(c.client_links) + " client; " +
                     n(c.links_failed) + " failed, " + n(c.links_lost) +
                     " closed early by the console), " + n(c.blocks_written) + " blocks written (" +
                     n(c.bytes_written) + " bytes)";
  if (c.writes_dropped > 0) text += ", " + n(c.writes_dropped) + " writes dropped";
  text += "\n";
  if (compared) {
    text += "  answers: " + n(c.answers_matched) + " matched of " + n(c.answers_expected) +
            " expected; " + n(c.Differences()) + " differences (" + n(c.differing) +
            " differing, " + n(c.never_came) + " never came, " + n(c.not_expected) +
            " not expected); " + n(c.not_compared) + " not compared\n";
  } else {
    text += "  answers: not compared (--compare none)\n";
  }
  text += "  writes: ";
  // The order matters: untimed comes first because lateness means nothing without a schedule, then
  // the empty histogram, so the quantiles are dereferenced only when writes were counted.
  if (c.untimed) {
    text += "not timed (--speed max)\n";
  } else if (lateness.Count() == 0) {
    text += "none\n";
  } else {
    text += "late by median " + FormatMs(*lateness.Quantile(0.5)) + ", 99th percentile " +
            FormatMs(*lateness.Quantile(0.99)) + ", most " + FormatMs(*lateness.Most()) + " over " +
            n(lateness.Count()) + " writes\n";
  }
  text += "  file: " + n(c.packets) + " packets read, " + n(c.not_tcp) + " not TCP, " +
          n(c.other_tcp) + " of other ports, " + n(c.gaps) + " conversations with gaps\n";
  return text;
}
