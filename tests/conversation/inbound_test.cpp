/*
 * Checks how a received block is shown as text and which replies it calls for. The hex and
 * text-line cases compare rendered strings, and a table of blocks runs through PlanReplies, which
 * returns the sends as a list in order, so a case can compare the whole decision without a
 * connection. The last test fixes the wording of the server's connection lines.
 */
#include "conversation/inbound.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Building the string value by value lets a block contain zero bytes and bytes above 0x7F.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(BytesToHexText, TwoUppercaseDigitsPerByteWithoutSeparator) {
  // 0x80 and 0xFF are negative where char is signed, so they would expose a conversion that
  // extends the sign.
  EXPECT_EQ(BytesToHexText(Bytes({0x00, 0x7F, 0x80, 0xFF})), "007F80FF");
  EXPECT_EQ(BytesToHexText(Bytes({0x02, 0x36, 0x30, 0x31, 0x30, 0x30, 0x30, 0x30, 0x37, 0x03})),
            "02363031303030303703");
  EXPECT_EQ(BytesToHexText(""), "");
}

// Sixteen bytes go at a time and the rest one by one: i * 7 puts every byte value in every
// place of a sixteen-byte step, and the odd length leaves a tail.
TEST(BytesToHexText, EveryByteOfALargeBlockIsRendered) {
  // The length is 6250 steps of sixteen plus a tail of 3.
  std::string block(100003, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
  const std::string hex = BytesToHexText(block);
  ASSERT_EQ(hex.size(), 2 * block.size());
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Room for two digits and the closing zero. The cast below keeps a negative char from being
    // printed with eight digits.
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", static_cast<unsigned char>(block[i]));
    ASSERT_EQ(hex.substr(2 * i, 2), expected) << "byte " << i;
  }
}

TEST(TextLineOf, StopsAtTheFirstZeroByte) {
  // The explicit length is needed: built from the literal alone, the string would already end at
  // the zero byte and the case would test nothing.
  EXPECT_EQ(TextLineOf(std::string("AB\0CD", 5)), "AB");
  EXPECT_EQ(TextLineOf(std::string("\0AB", 3)), "");
  EXPECT_EQ(TextLineOf("ABC"), "ABC");
  EXPECT_EQ(TextLineOf(""), "");
}

struct PlanCase {
  const char* name;
  std::string block;
  ReplySettings settings;
  LinkSide path;
  std::vector<ReplyCall> expected;
};

ReplyCall Ack(Terminal terminal) {
  return AckReply{ReplyKind::Ack, terminal};
}
ReplyCall Nak(Terminal terminal) {
  return AckReply{ReplyKind::Negative, terminal};
}
ReplyCall DoorOpen() {
  return DoorCommand{Door::Open};
}
ReplyCall DoorClose() {
  return DoorCommand{Door::Close};
}

// The flags are given by position: automatic ACK, door open, door close. Reordering the fields of
// ReplySettings would change what these constants mean.
const ReplySettings kAckOnly{true, false, false};
const ReplySettings kAll{true, true, true};
const ReplySettings kDoorOpenOnly{false, true, false};
const ReplySettings kNone{false, false, false};

// The code takes bytes 1 and 2 and the terminal number bytes 3 to 5, counted from 0. The check
// place holds a fixed '?', not a computed value, because the planned replies do not depend on it.
std::string Frame(const char* code, const char* number) {
  return std::string("\x02") + code + number + "00" + "?" + "\x03";
}

// GoogleTest finds this by the argument's type, so it must stay in the namespace of PlanCase; a
// failure then names the case instead of dumping the struct's bytes.
void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

class PlanRepliesTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanRepliesTest, DecidesTheAutomaticSends) {
  const PlanCase& c = GetParam();
  EXPECT_EQ(PlanReplies(c.block, "100", "110", c.settings, c.path), c.expected) << c.name;
}

// The code decides first: 60 and 51 end the exchange, even with the unknown number 123. Then "lo"
// and "lc" compare the number with the sub terminal 110, and other codes compare it with the main
// terminal 100. So "LO" with 110 gets a negative reply as the main terminal, where "lo" gets an
// ACK as the sub terminal. Door commands follow the ACK and are planned on the client side only.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanRepliesTest,
    ::testing::Values(
        PlanCase{"ack ends", Frame("60", "100"), kAll, LinkSide::Client, {}},
        PlanCase{"nak ends", Frame("51", "123"), kAll, LinkSide::Client, {}},
        PlanCase{"lo sub match", Frame("lo", "110"), kAll, LinkSide::Client, {Ack(Terminal::Sub)}},
        PlanCase{
            "lo sub mismatch", Frame("lo", "100"), kAll, LinkSide::Client, {Nak(Terminal::Sub)}},
        PlanCase{"lc sub match", Frame("lc", "110"), kAll, LinkSide::Server, {Ack(Terminal::Sub)}},
        PlanCase{"lo without auto ack", Frame("lo", "110"), kDoorOpenOnly, LinkSide::Client, {}},
        PlanCase{"other main match, doors",
                 Frame("DO", "100"),
                 kAll,
                 LinkSide::Client,
                 {Ack(Terminal::Main), DoorOpen(), DoorClose()}},
        PlanCase{"other main mismatch",
                 Frame("xy", "123"),
                 kAckOnly,
                 LinkSide::Client,
                 {Nak(Terminal::Main)}},
        PlanCase{"server path has no doors",
                 Frame("xy", "100"),
                 kAll,
                 LinkSide::Server,
                 {Ack(Terminal::Main)}},
        PlanCase{
            "door open only", Frame("zz", "100"), kDoorOpenOnly, LinkSide::Client, {DoorOpen()}},
        PlanCase{"nothing ticked", Frame("zz", "100"), kNone, LinkSide::Client, {}},
        PlanCase{"empty block", "", kAckOnly, LinkSide::Client, {Nak(Terminal::Main)}},
        PlanCase{"short block compares zero bytes",
                 Bytes({0x02, '6'}),
                 kAckOnly,
                 LinkSide::Client,
                 {Nak(Terminal::Main)}},
        PlanCase{"case sensitive codes",
                 Frame("LO", "110"),
                 kAckOnly,
                 LinkSide::Client,
                 {Nak(Terminal::Main)}},
        PlanCase{"two frames: first decides",
                 Frame("xy", "100") + Frame("60", "100"),
                 kAckOnly,
                 LinkSide::Client,
                 {Ack(Terminal::Main)}},
        PlanCase{"bad check char still answered",
                 Bytes({0x02, 'q', 'q', '1', '0', '0'}),
                 kAckOnly,
                 LinkSide::Client,
                 {Ack(Terminal::Main)}},
        PlanCase{"negative number",
                 Frame("xy", "-29"),
                 kAckOnly,
                 LinkSide::Client,
                 {Nak(Terminal::Main)}}),
    [](const ::testing::TestParamInfo<PlanCase>& info) {
      std::string name = info.param.name;
      // Test names may hold only letters, digits and underscores, so "lo sub match" becomes
      // "lo_sub_match". Two names that differ only in other characters would collide.
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(PlanReplies, ComparesAgainstTheGivenTerminalTexts) {
  // The numbers are compared as three-character texts, so a sign or leading zeros are part of the
  // match.
  EXPECT_EQ(PlanReplies(Frame("xy", "-05"), "-05", "110", kAckOnly, LinkSide::Client),
            std::vector<ReplyCall>{Ack(Terminal::Main)});
  EXPECT_EQ(PlanReplies(Frame("lc", "007"), "100", "007", kAckOnly, LinkSide::Client),
            std::vector<ReplyCall>{Ack(Terminal::Sub)});
}

TEST(ServerConnectionLine, JoinsThePiecesWithNothingBetween) {
  EXPECT_EQ(ServerConnectionLine("Connect Client from Local Address:", "127.0.0.1", 30000),
            "Connect Client from Local Address:127.0.0.1Local Port:30000");
  // An empty address and a port of -1 are written as they are, and the fixed words around them
  // stay.
  EXPECT_EQ(ServerConnectionLine("DisConnect Client from Local Address:", "", -1),
            "DisConnect Client from Local Address:Local Port:-1");
}

}  // namespace
