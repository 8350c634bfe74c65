/*
 * Pins the text and the JSON fields printed for frames, expectations, link events, failed commands
 * and the closing summary. Frames are decoded from raw bytes by One, put into a report struct with
 * a fixed time, then formatted. Text is compared as strings, while JSON goes through Json, which
 * parses it so that field order does not matter. The reports hold pointers to items and
 * histograms, which must outlive the formatting call.
 */
#include "terminal/report.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/control_frames.h"
#include "support/hex_bytes.h"

namespace {

using namespace std::chrono_literals;

// 2026-12-16 05:13:09.123456 UTC
const WallTime kAt = WallTime(std::chrono::seconds(1797397989)) + 123456us;

// The bytes must hold exactly one item, as front() needs a non-empty list. They share one arrival
// time, so a test that wants pauses fills them in itself.
DecodedItem One(const std::string& bytes) {
  auto items = DecodeAll(bytes, TimePoint{});
  EXPECT_EQ(items.size(), 1u);
  return items.front();
}

// Parsed with Qt's JSON reader: the line must be one valid JSON object.
QJsonObject Json(const std::string& line) {
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
  return doc.object();
}

TEST(ReportTest, Times) {
  EXPECT_EQ(ClockText(kAt), "05:13:09.123456");
  EXPECT_EQ(IsoTime(kAt), "2026-12-16T05:13:09.123456Z");
}

TEST(ReportTest, PrintableAndHex) {
  // The backslash is doubled so that a real byte 0x02, shown as \x02, cannot be mistaken for those
  // four characters typed out.
  EXPECT_EQ(Printable(std::string("A\x02\\\xB0 ~", 6)), "A\\x02\\\\\\xB0 ~");
  EXPECT_EQ(SpacedHex(FromHex("00 7F 80 FF")), "00 7F 80 FF");
  EXPECT_EQ(JsonString("a\"b\\c\x01\xB0"), "\"a\\\"b\\\\c\\u0001\\u00B0\"");
  // A line as typed keeps its own escapes; only what would reach the terminal raw is escaped.
  EXPECT_EQ(AsWritten("data \"\\xB0\" \x1B[2J\xB0"), "data \"\\xB0\" \\x1B[2J\\xB0");
}

TEST(ReportTest, ReceivedControlFrameAsText) {
  DecodedItem item = One(kAck100);
  // Three pauses separate four pieces. They are out of order here, yet are printed as
  // least/median/most: 1, 2, 3.
  item.pauses = {1ms, 3ms, 2ms};
  const FrameReport report{kAt, "listen.0", Direction::Received, &item, Nanos(31200us)};
  EXPECT_EQ(FormatFrame(report, OutputFormat::Text),
            "05:13:09.123456 listen.0 < control 60 100 check ok latency 31.2ms pieces 4 pauses "
            "1ms/2ms/3ms\n");
}

TEST(ReportTest, WrongChecksOddFieldsAndUnknownBytesAsText) {
  // The filler is printed because it is 12, not the 00 of the frame above. The wanted check is the
  // XOR of the seven bytes before it: 36^30^31^30^30^31^32 = 34 in hex.
  const DecodedItem wrong = One(FromHex("02 36 30 31 30 30 31 32 38 03"));
  EXPECT_EQ(FormatFrame({kAt, "connect.3", Direction::Sent, &wrong, {}}, OutputFormat::Text),
            "05:13:09.123456 connect.3 > control 60 100 filler 12 check wrong 38 (want 34)\n");
  // The four characters before the closing 04 are the CRC as hex text, so the payload ends at
  // "FMY".
  const DecodedItem data = One(FromHex("01 30 31 31 78 46 4D 59 34 35 46 38 04"));
  EXPECT_EQ(FormatFrame({kAt, "connect.0", Direction::Received, &data, {}}, OutputFormat::Text),
            "05:13:09.123456 connect.0 < data \"011xFMY\" crc 45F8 wrong (want 45F9)\n");
  const DecodedItem stray = One(FromHex("41 00 FF"));
  EXPECT_EQ(FormatFrame({kAt, "listen.1", Direction::Received, &stray, {}}, OutputFormat::Text),
            "05:13:09.123456 listen.1 < bytes 41 00 FF\n");
}

TEST(ReportTest, FrameAsJson) {
  DecodedItem item = One(FromHex("02 44 4F 31 30 30 30 30 3A 03"));
  // Two pauses make three pieces, and 1500 us must come out as 1.5 ms, not cut to a whole number.
  item.pauses = {1ms, 1500us};
  const QJsonObject o = Json(
      FormatFrame({kAt, "listen.0", Direction::Received, &item, Nanos(42ms)}, OutputFormat::Json));
  EXPECT_EQ(o["type"].toString(), "frame");
  EXPECT_EQ(o["time"].toString(), "2026-12-16T05:13:09.123456Z");
  EXPECT_EQ(o["link"].toString(), "listen.0");
  EXPECT_EQ(o["dir"].toString(), "rx");
  EXPECT_EQ(o["kind"].toString(), "control");
  EXPECT_EQ(o["code"].toString(), "DO");
  EXPECT_EQ(o["number"].toString(), "100");
  EXPECT_EQ(o["check"].toString(), "ok");
  EXPECT_EQ(o["hex"].toString(),
            "02444F3130303030"
            "3A03");
  EXPECT_DOUBLE_EQ(o["latency_ms"].toDouble(), 42);
  EXPECT_EQ(o["pieces"].toInt(), 3);
  EXPECT_DOUBLE_EQ(o["pause_ms"].toObject()["least"].toDouble(), 1);
  EXPECT_DOUBLE_EQ(o["pause_ms"].toObject()["most"].toDouble(), 1.5);

  // Bytes outside printable ASCII stay valid JSON.
  const DecodedItem odd = One(FromHex("01 B0 A1 22 5C 42 30 36 30 04"));
  const QJsonObject d =
      Json(FormatFrame({kAt, "connect.0", Direction::Sent, &odd, {}}, OutputFormat::Json));
  EXPECT_EQ(d["kind"].toString(), "data");
  // Two escapes are stacked: the payload is first made printable, which doubles the backslash and
  // spells out 0xB0, and that text is then escaped for JSON. Parsing undoes only the second.
  EXPECT_EQ(d["payload"].toString(), "\\xB0\\xA1\"\\\\");
  EXPECT_EQ(d["dir"].toString(), "tx");
  EXPECT_FALSE(d.contains("latency_ms"));
}

TEST(ReportTest, ExpectationsAndEvents) {
  const DecodedItem ack = One(kAck100);
  ExpectationReport met{kAt,        "check.vt:4", "expect 60 100 within 50ms", true, Nanos(31ms),
                        "listen.0", &ack};
  EXPECT_EQ(FormatExpectation(met, OutputFormat::Text),
            "05:13:09.123456 check.vt:4 expect 60 100 within 50ms: met after 31ms by listen.0 "
            "control 60 100 check ok\n");
  ExpectationReport failed{kAt, "check.vt:5", "expect 51 within 1s", false, {}, "", nullptr};
  EXPECT_EQ(FormatExpectation(failed, OutputFormat::Text),
            "05:13:09.123456 check.vt:5 expect 51 within 1s: FAILED: nothing matching arrived\n");
  // The last field tells an expectation cut off by the end of the run from one that nothing
  // matched; both have met set to false.
  ExpectationReport cut{kAt, "check.vt:6", "expect 60 within 10s", false, {}, "", nullptr, true};
  EXPECT_EQ(FormatExpectation(cut, OutputFormat::Text),
            "05:13:09.123456 check.vt:6 expect 60 within 10s: FAILED: the run ended before it "
            "was decided\n");
  EXPECT_TRUE(Json(FormatExpectation(cut, OutputFormat::Json))["unfinished"].toBool());
  const QJsonObject j = Json(FormatExpectation(met, OutputFormat::Json));
  EXPECT_EQ(j["type"].toString(), "expect");
  EXPECT_TRUE(j["met"].toBool());
  EXPECT_EQ(j["where"].toString(), "check.vt:4");
  EXPECT_EQ(j["frame"].toObject()["code"].toString(), "60");

  EXPECT_EQ(
      FormatLinkEvent(kAt, "connect.0", "connected", "to 127.0.0.1:30000", OutputFormat::Text),
      "05:13:09.123456 connect.0 connected to 127.0.0.1:30000\n");
  EXPECT_EQ(
      Json(FormatLinkEvent(kAt, "connect.0", "failed", "refused", OutputFormat::Json))["event"]
          .toString(),
      "failed");
  // The script name and the command can both carry escape sequences; printed raw, ESC [2J would
  // clear the screen. The quotes stay as typed.
  EXPECT_EQ(FormatCommandError(kAt, "x\x1B[2J.vt:2", "send 60 on \"\x1B]0;\x07\"", "no open link",
                               OutputFormat::Text),
            "05:13:09.123456 x\\x1B[2J.vt:2 send 60 on \"\\x1B]0;\\x07\": FAILED: no open link\n");
  EXPECT_EQ(Json(FormatCommandError(kAt, "stdin:2", "send 60", "no open link",
                                    OutputFormat::Json))["error"]
                .toString(),
            "no open link");
}

TEST(ReportTest, Summary) {
  Histogram latency, pauses;
  // By nearest rank over four values the median is rank ceil(0.5 * 4) = 2, so 31 ms and not the
  // 31.5 ms average; the 99th percentile is rank ceil(3.96) = 4, so 90 ms.
  for (int ms : {30, 31, 32, 90}) latency.Add(std::chrono::milliseconds(ms));
  pauses.Add(1ms);
  pauses.Add(2ms);
  pauses.Add(4ms);
  RunCounts c;
  c.frames_sent = 4;
  c.bytes_sent = 40;
  c.control_received = 5;
  c.data_received = 1;
  c.unknown_received = 2;
  c.bytes_received = 70;
  c.check_errors = 1;
  c.expectations_met = 3;
  c.expectations_failed = 1;
  c.links_opened = 2;
  const SummaryReport summary{c, &latency, &pauses, 0.5, 10};
  EXPECT_EQ(FormatSummary(summary, OutputFormat::Text),
            "summary: 4 sent (40 bytes), 8 received (5 control, 1 data, 2 unknown; 70 bytes), "
            "1 check errors, 0 CRC errors\n"
            "  latency: median 31ms, 99th percentile 90ms over 4 replies\n"
            "  pauses between paced bytes: least 1ms, median 2ms, most 4ms over 3 pauses\n"
            "  expectations: 3 met, 1 failed; commands failed: 0\n"
            "  links: 2 opened, 0 failed, 0 closed by the other end\n"
            "  cpu: 0.5 s over 10 s (0.05 of a core)\n");
  RunCounts cut;
  // The unfinished ones are counted within the failed: 3 failed, of which 2 were cut off, not 5.
  cut.expectations_failed = 3;
  cut.expectations_unfinished = 2;
  const SummaryReport cut_summary{cut, &latency, &pauses, 0.5, 10};
  EXPECT_NE(FormatSummary(cut_summary, OutputFormat::Text)
                .find("  expectations: 0 met, 3 failed (2 never finished: the run ended); "
                      "commands failed: 0\n"),
            std::string::npos);
  EXPECT_EQ(Json(FormatSummary(cut_summary, OutputFormat::Json))["expectations_unfinished"].toInt(),
            2);
  const QJsonObject j = Json(FormatSummary(summary, OutputFormat::Json));
  EXPECT_EQ(j["type"].toString(), "summary");
  EXPECT_EQ(j["received"].toInt(), 8);
  EXPECT_DOUBLE_EQ(j["latency_median_ms"].toDouble(), 31);
  EXPECT_DOUBLE_EQ(j["latency_p99_ms"].toDouble(), 90);
  EXPECT_DOUBLE_EQ(j["pause_least_ms"].toDouble(), 1);
  EXPECT_EQ(j["expectations_failed"].toInt(), 1);
  EXPECT_DOUBLE_EQ(j["core_share"].toDouble(), 0.05);

  Histogram none;
  // With no samples and a run of zero length the core share would be 0 / 0, which JSON cannot
  // write, yet the line must still parse.
  const QJsonObject empty =
      Json(FormatSummary({RunCounts{}, &none, &none, 0, 0}, OutputFormat::Json));
  // isNull() is false for a missing key, so the key must be there with the value null.
  EXPECT_TRUE(empty["latency_median_ms"].isNull());
}

}  // namespace
