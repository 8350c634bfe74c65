/*
 * Checks the pieces a log line is made of: hex, decimals, escaped text and UTC times written into
 * a buffer, and the batch of records that is filled and used again. The writers are held against
 * something independent, such as printf, the C library's calendar, a table of documented results
 * or a reader that restores the bytes. Their output goes through a Collector, whose buffer hands
 * blocks to a sink and whose Take drains the rest. Capacity is varied because it decides how input
 * is split, while the text must stay the same. Random input has fixed seeds, so a failure repeats.
 */
#include "traffic_log/traffic_log_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "support/traffic_log_reader.h"

namespace {

using namespace std::chrono;

// A buffer whose sink collects everything it is handed.
struct Collector {
  // The sink keeps a pointer to this object, so a Collector must stay where it was built. buffer
  // is declared last: text and drains exist before it and outlive it. The sink sets the block's
  // size to 0 once its bytes are copied, which hands it back empty.
  explicit Collector(std::size_t capacity = 1 << 16)
      : buffer(capacity, [this](LogBlock& block) {
          text.append(block.data.get(), block.size);
          block.size = 0;
          ++drains;
        }) {}
  // Drains first, since whatever has not filled a block is still in the buffer. text is not
  // cleared, so a second call gives the earlier output again with the new after it.
  std::string Take() {
    buffer.Drain();
    return text;
  }
  std::string text;
  int drains = 0;
  LogBuffer buffer;
};

std::string Escape(std::string_view bytes, Escaping escaping, std::size_t capacity = 1 << 16) {
  Collector out(capacity);
  AppendEscaped(out.buffer, bytes, escaping);
  return out.Take();
}

TEST(LogBuffer, HandsFullBlocksToTheSinkAndKeepsTheRest) {
  Collector out(LogBuffer::kMinCapacity);
  const std::string text(1000, 'a');
  out.buffer.Append(text);
  EXPECT_EQ(out.text.size() + out.buffer.size(), 1000u);
  EXPECT_LT(out.buffer.size(), LogBuffer::kMinCapacity + 1);
  // One less than the whole capacities that fit into 1000, because the last full block may still
  // be waiting.
  EXPECT_GE(out.drains, 1000 / static_cast<int>(LogBuffer::kMinCapacity) - 1);
  EXPECT_EQ(out.Take(), text);
  EXPECT_TRUE(out.buffer.empty());
}

TEST(AppendHex, TwoUppercaseDigitsForEveryByteAsPrintfWritesThem) {
  std::string all;
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    // From 128 on the value is negative where char is signed; AppendHex must still give two
    // digits, such as FF for 255.
    all.push_back(static_cast<char>(b));
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", b);
    expected += digits;
  }
  Collector out;
  AppendHex(out.buffer, all);
  EXPECT_EQ(out.Take(), expected);
}

TEST(AppendHex, ABlockLargerThanTheBufferComesOutWhole) {
  std::mt19937 random(7);
  std::string block(10000, '\0');
  for (char& c : block) c = static_cast<char>(random());
  Collector small(LogBuffer::kMinCapacity + 1);  // odd room: a digit pair never splits wrongly
  AppendHex(small.buffer, block);
  // The default room of 65536 bytes takes all 20000 digits at once, so it serves as the undivided
  // result for the small buffer to match.
  Collector large;
  AppendHex(large.buffer, block);
  const std::string hex = small.Take();
  EXPECT_EQ(hex, large.Take());
  EXPECT_EQ(FromHexDigits(hex), block);
}

// Sixteen bytes go at a time and the rest one by one: every length around those steps, from
// every start within a step, against printf.
TEST(AppendHex, EveryLengthFromEveryStartAsPrintfWritesIt) {
  std::mt19937 random(11);
  std::string bytes(64, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; length + start <= bytes.size(); ++length) {
      // A view, not a copy, so the piece really starts at that offset in memory. Start 15 is tried
      // with lengths 0 to 49, since 15 + 49 is the 64 bytes there are.
      const std::string_view piece = std::string_view(bytes).substr(start, length);
      std::string expected;
      for (const char c : piece) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        expected += digits;
      }
      Collector out;
      AppendHex(out.buffer, piece);
      ASSERT_EQ(out.Take(), expected) << "start " << start << ", length " << length;
    }
  }
}

TEST(AppendDecimal, WritesTheCount) {
  Collector out;
  AppendDecimal(out.buffer, 0);
  out.buffer.Append(' ');
  AppendDecimal(out.buffer, 1048576);
  out.buffer.Append(' ');
  AppendDecimal(out.buffer, 18446744073709551615ull);
  EXPECT_EQ(out.Take(), "0 1048576 18446744073709551615");
}

// Each row: the bytes, how they are escaped, the documented result. Every result reads back
// to the original bytes.
struct EscapeCase {
  const char* name;
  Escaping escaping;
  // std::string rather than a C string, because a row may hold a zero byte and is then built with
  // its length.
  std::string bytes;
  std::string escaped;
};

// GoogleTest finds this by the type's namespace and prints it for a failing row. The mode is named
// because both modes have a row called quote and backslash.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << (c.escaping == Escaping::Quoted ? "quoted: " : "bare: ") << c.name;
}

class EscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTable, WritesTheDocumentedEscapeThatReadsBack) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(Escape(c.bytes, c.escaping), c.escaped);
  EXPECT_EQ(Unescape(c.escaped), c.bytes) << "the escape reads back to the original bytes";
}

constexpr Escaping kQuoted = Escaping::Quoted;
constexpr Escaping kBare = Escaping::Bare;

INSTANTIATE_TEST_SUITE_P(
    Rows, EscapeTable,
    ::testing::Values(
        EscapeCase{"plain text stays", kQuoted, "door 100 open!", "door 100 open!"},
        EscapeCase{"quote and backslash", kQuoted, R"(say "a\b")", R"(say \"a\\b\")"},
        EscapeCase{"tab newline return", kQuoted, "a\tb\nc\rd", R"(a\tb\nc\rd)"},
        EscapeCase{"other control bytes", kQuoted, std::string("\x00\x01\x02\x1B\x1F", 5),
                   R"(\x00\x01\x02\x1B\x1F)"},
        EscapeCase{"delete", kQuoted, "\x7F", R"(\x7F)"},
        EscapeCase{"korean utf-8 stays", kQuoted, "출입문 열림", "출입문 열림"},
        EscapeCase{"four-byte utf-8 stays", kQuoted, "\xF0\x9F\x9A\xAA", "\xF0\x9F\x9A\xAA"},
        EscapeCase{"replacement character stays", kQuoted, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        EscapeCase{"lone byte not utf-8", kQuoted,
                   "a\xFF"
                   "b",
                   R"(a\xFFb)"},
        EscapeCase{"lone trail byte", kQuoted, "\x80", R"(\x80)"},
        EscapeCase{"sequence cut short", kQuoted, "\xEC\xB6", R"(\xEC\xB6)"},
        EscapeCase{"sequence cut by ascii", kQuoted,
                   "\xEC\xB6"
                   "A",
                   R"(\xEC\xB6A)"},
        EscapeCase{"overlong form", kQuoted, "\xC0\xAF", R"(\xC0\xAF)"},
        EscapeCase{"surrogate", kQuoted, "\xED\xA0\x80", R"(\xED\xA0\x80)"},
        EscapeCase{"past U+10FFFF", kQuoted, "\xF4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},
        EscapeCase{"next line C1", kQuoted,
                   "a\xC2\x85"
                   "b",
                   R"(a\u0085b)"},
        EscapeCase{"line separator", kQuoted, "\xE2\x80\xA8", R"(\u2028)"},
        EscapeCase{"paragraph separator", kQuoted, "\xE2\x80\xA9", R"(\u2029)"},
        EscapeCase{"right-to-left override", kQuoted, "\xE2\x80\xAE", R"(\u202E)"},
        EscapeCase{"first strong isolate", kQuoted, "\xE2\x81\xA8", R"(\u2068)"},
        EscapeCase{"arabic letter mark", kQuoted, "\xD8\x9C", R"(\u061C)"},
        EscapeCase{"empty", kQuoted, "", ""},
        // Without quotes only ! to ~ other than the quote and the backslash stay.
        EscapeCase{"dotted address", kBare, "192.168.0.10", "192.168.0.10"},
        EscapeCase{"blank", kBare, "10.0.0.1 x", R"(10.0.0.1\x20x)"},
        EscapeCase{"quote and backslash", kBare, R"("\)", R"(\x22\x5C)"},
        EscapeCase{"newline", kBare, "a\nb", R"(a\x0Ab)"},
        EscapeCase{"korean code page 949", kBare, "\xB0\xA1", R"(\xB0\xA1)"}));

// Bytes that are mostly the troublesome ones: controls, quotes, backslashes, bytes of UTF-8
// sequences and of the escaped characters.
std::string TroublesomeBytes(std::mt19937& random, std::size_t size) {
  // sizeof less the terminating zero: the pool holds a zero byte of its own.
  static constexpr char kPoolBytes[] =
      "\n\r\t\"\\\x00\x01\x7F\x80\xBF\xC2\x85\xE2\x80\xA8\xAE\xED\xA0\xF0\x9F\xF4\x90"
      "\xFF xZ\xEC\x9D\xB4";
  static const std::string kPool(kPoolBytes, sizeof kPoolBytes - 1);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = random() % 4 == 0 ? static_cast<char>(random()) : kPool[random() % kPool.size()];
  }
  return bytes;
}

TEST(QuotedEscape, AnyBytesGiveOneLineWithoutBareQuotesThatReadsBack) {
  std::mt19937 random(12);
  for (int round = 0; round < 2000; ++round) {
    const std::string bytes = TroublesomeBytes(random, random() % 64);
    const std::string quoted = Escape(bytes, Escaping::Quoted);
    for (const char c : quoted) {
      const auto u = static_cast<unsigned char>(c);
      // Unsigned, so that UTF-8 bytes from 0x80 up pass; as signed values they would be below
      // 0x20.
      ASSERT_TRUE(u >= 0x20 && u != 0x7F) << "control byte " << int(u) << " in " << quoted;
    }
    ASSERT_EQ(Unescape(quoted), bytes) << quoted;  // fails on a bare quote too
  }
}

TEST(QuotedEscape, TheSameWhateverTheBufferSize) {
  std::mt19937 random(5);
  const std::string bytes = TroublesomeBytes(random, 5000);
  // At most four characters come out for one byte, so 5000 bytes fit the default buffer whole,
  // while the small one has to be drained on the way.
  EXPECT_EQ(Escape(bytes, Escaping::Quoted, LogBuffer::kMinCapacity),
            Escape(bytes, Escaping::Quoted));
  const std::string plain(5000, 'p');
  EXPECT_EQ(Escape(plain, Escaping::Quoted, LogBuffer::kMinCapacity), plain);
}

// Long input goes sixteen bytes at a time in a large buffer; a buffer of the least capacity
// never has the room for that and goes byte by byte: both must agree on every length and start
// around the sixteen-byte steps, for the shapes floods have (a control byte every ten bytes,
// code page 949 text turned UTF-8 with ASCII between) and for troublesome bytes.
TEST(QuotedEscape, SixteenAtATimeAgreesWithByteByByte) {
  std::mt19937 random(21);
  std::string frames;
  while (frames.size() < 200)
    frames += std::string(
        "\x02"
        "60100007\x03",
        10);
  std::string korean;
  while (korean.size() < 200) korean += "\xEC\xB6\x9C\xEC\x9E\x85\xEB\xAC\xB8 100, \"ok\"\t";
  std::string troublesome = TroublesomeBytes(random, 200);
  for (const std::string* text : {&frames, &korean, &troublesome}) {
    for (std::size_t start = 0; start < 16; ++start) {
      for (std::size_t length = 0; length <= 100; ++length) {
        // The furthest piece ends at 15 + 100 = 115, inside the 200 bytes each text has at least,
        // so no length is clipped.
        const std::string_view piece = std::string_view(*text).substr(start, length);
        ASSERT_EQ(Escape(piece, Escaping::Quoted),
                  Escape(piece, Escaping::Quoted, LogBuffer::kMinCapacity))
            << "start " << start << ", length " << length;
      }
    }
  }
}

// The reference: the C library's broken-down UTC time.
std::string ReferenceTime(system_clock::time_point time) {
  // Cut to whole microseconds first, as system_clock may tick finer. The times tried are from 1970
  // on, so the division and remainder below are not negative.
  const auto micros = floor<microseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%06lldZ", date, static_cast<long long>(micros % 1000000));
  return text;
}

TEST(UtcTimeText, MatchesTheCLibraryAcrossSecondsDaysAndYears) {
  const system_clock::time_point leap_day_end =
      sys_days{year{2024} / 2 / 29} + hours{23} + minutes{59} + seconds{59} + microseconds{999999};
  // The order matters, because one UtcTimeText writes them all and keeps a second between calls:
  // one microsecond after the leap day's end is 2024-03-01T00:00:00.000000Z, and the step back
  // from there must bring the old date again. 2038-01-19T03:14:08 is the first second past a
  // signed 32-bit count.
  std::vector<system_clock::time_point> times = {
      system_clock::time_point{},
      sys_days{year{2000} / 1 / 1} + microseconds{7},
      leap_day_end,
      leap_day_end + microseconds{1},
      leap_day_end - microseconds{1},
      sys_days{year{2038} / 1 / 19} + hours{3} + minutes{14} + seconds{8},
      leap_day_end,  // back again: the kept second must not be reused
  };
  std::mt19937_64 random(3);
  for (int i = 0; i < 500; ++i) {
    times.push_back(system_clock::time_point{} +
                    microseconds{static_cast<std::int64_t>(random() % 4102444800000000ull)});
  }
  UtcTimeText text;
  for (const auto time : times) {
    Collector out;
    text.Append(out.buffer, time);
    const std::string written = out.Take();
    EXPECT_EQ(written, ReferenceTime(time));
    EXPECT_EQ(written.size(), UtcTimeText::kLength);
  }
}

TEST(UtcTimeText, KnownTimes) {
  // Results written out by hand, so a mistake shared with strftime would show; 42 microseconds
  // need their leading zeros.
  UtcTimeText text;
  Collector out;
  text.Append(out.buffer, sys_days{year{2024} / 3 / 1} + hours{9} + minutes{15} + seconds{30} +
                              microseconds{42});
  out.buffer.Append(' ');
  text.Append(out.buffer, sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59} +
                              milliseconds{500});
  EXPECT_EQ(out.Take(), "2024-03-01T09:15:30.000042Z 1999-12-31T23:59:59.500000Z");
}

}  // namespace

namespace {

TEST(RecordBatch, AReusedRecordStartsFromTheDefaultsWithItsRoomKept) {
  RecordBatch batch;
  TrafficRecord& first = batch.Next();
  first.kind = TrafficRecord::Kind::Sent;
  first.link = LinkSide::Server;
  first.port = 40112;
  first.address = "10.0.0.5";
  first.bytes.assign(1000, 'x');
  first.text = "why";
  first.status = TrafficRecord::Status::Cut;
  first.unsent = 3;
  first.paced = true;
  EXPECT_EQ(batch.size(), 1u);

  // Far more than the 1000 bytes in use may be kept, so the record's room must survive while its
  // values go back to the defaults.
  batch.Recycle(1 << 20);
  EXPECT_TRUE(batch.empty());
  TrafficRecord& again = batch.Next();
  EXPECT_EQ(&again, &first) << "the record itself is reused";
  EXPECT_EQ(again.kind, TrafficRecord::Kind::Connect);
  EXPECT_EQ(again.link, LinkSide::Client);
  EXPECT_EQ(again.port, -1);
  EXPECT_TRUE(again.address.empty());
  EXPECT_TRUE(again.bytes.empty());
  EXPECT_TRUE(again.text.empty());
  EXPECT_EQ(again.status, TrafficRecord::Status::Ok);
  EXPECT_EQ(again.unsent, 0u);
  EXPECT_FALSE(again.paced);
  EXPECT_GE(again.bytes.capacity(), 1000u) << "room kept";
}

TEST(RecordBatch, RoomBeyondWhatIsKeptIsFreed) {
  RecordBatch batch;
  for (int i = 0; i < 4; ++i) batch.Next().bytes.assign(1000, 'x');
  // Four records hold 1000 bytes each. Two fit within 2500 and a third would make 3000, so at
  // least 2000 stay. The 32 bytes per record in the upper bound allow for the room a std::string
  // has without allocating.
  batch.Recycle(2500);
  std::size_t kept = 0;
  for (int i = 0; i < 4; ++i) kept += batch.Next().bytes.capacity();
  EXPECT_GE(kept, 2000u);
  EXPECT_LE(kept, 2500u + 4 * 32) << "at most what is kept, and small strings' own room";
}

}  // namespace
