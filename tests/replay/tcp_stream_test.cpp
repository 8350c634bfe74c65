// One direction of a conversation put back in order, apart from any capture: how long a hole
// is waited for, and that what is held stays within the limits whatever follows the hole.
#include "replay/tcp_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using replay::StreamPiece;
using replay::TcpStream;

std::vector<std::string> Texts(std::vector<StreamPiece>& pieces) {
  std::vector<std::string> texts;
  for (const StreamPiece& p : pieces)
    texts.push_back(p.kind == StreamPiece::Kind::Bytes ? p.bytes
                                                       : "lost " + std::to_string(p.lost));
  pieces.clear();
  return texts;
}

using Strings = std::vector<std::string>;

struct LimitRow {
  const char* name;
  TcpStream::Limits limits;
  // After "ab" at 0 and a hole of 2 bytes: segments of 2 bytes, 1 ms apart, from position 4 on.
  int segments;
  Strings given;  // what the stream gave after the first "ab"
};

class HoleLimits : public ::testing::TestWithParam<LimitRow> {};

TEST_P(HoleLimits, AHoleIsGivenUpAtTheFirstLimitReached) {
  const LimitRow& row = GetParam();
  TcpStream stream(row.limits);
  std::vector<StreamPiece> out;
  stream.Start(1000, true);
  stream.Add(1001, "ab", 2, 0, &out);
  ASSERT_EQ(Texts(out), Strings{"ab"});
  Strings given;
  for (int i = 0; i < row.segments; ++i) {
    const std::string bytes(2, static_cast<char>('e' + i));
    stream.Add(1005 + 2 * i, bytes, 2, 1000 * (i + 1), &out);
    for (const auto& text : Texts(out)) given.push_back(text);
    EXPECT_LE(stream.HeldBytes(), row.limits.max_held_bytes);
    EXPECT_LE(stream.HeldSegments(), row.limits.max_held_segments);
  }
  EXPECT_EQ(given, row.given);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HoleLimits,
    ::testing::Values(LimitRow{"HeldBytes", {5, 100, 1'000'000}, 3, {"lost 2", "ee", "ff", "gg"}},
                      LimitRow{
                          "HeldSegments", {100, 2, 1'000'000}, 3, {"lost 2", "ee", "ff", "gg"}},
                      LimitRow{"WaitedTooLong", {100, 100, 1500}, 3, {"lost 2", "ee", "ff", "gg"}},
                      LimitRow{"WithinEveryLimit", {100, 100, 1'000'000}, 3, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TcpStream, AHoleWaitedForLongerThanTheLimitIsGivenUpOnATick) {
  TcpStream stream({1 << 20, 512, 2'000'000});
  std::vector<StreamPiece> out;
  stream.Start(0, false);
  stream.Add(10, "later", 5, 1'000'000, &out);
  stream.Tick(2'900'000, &out);
  EXPECT_TRUE(out.empty());
  stream.Tick(3'100'000, &out);
  EXPECT_EQ(Texts(out), (Strings{"lost 10", "later"}));
}

TEST(TcpStream, APacketTheCaptureCutShortLosesItsRestAtOnce) {
  TcpStream stream;
  std::vector<StreamPiece> out;
  stream.Start(0, false);
  stream.Add(0, "abc", 10, 0, &out);  // 10 bytes on the wire, 3 captured
  stream.Add(10, "k", 1, 1, &out);
  EXPECT_EQ(Texts(out), (Strings{"abc", "lost 7", "k"}));
}

TEST(TcpStream, AnAcknowledgementInsideTheHoleLosesOnlyWhatItCovers) {
  TcpStream stream;
  std::vector<StreamPiece> out;
  stream.Start(0, false);
  stream.Add(6, "ghi", 3, 0, &out);
  stream.Acknowledged(2, &out);  // the receiver had 0 and 1; 2 to 5 may still come
  stream.Add(2, "cdef", 4, 1, &out);
  EXPECT_EQ(Texts(out), (Strings{"lost 2", "cdef", "ghi"}));
}

TEST(TcpStream, TheEndLosesTheBytesUpToTheFin) {
  TcpStream stream;
  std::vector<StreamPiece> out;
  stream.Start(100, true);
  stream.Add(101, "ab", 2, 0, &out);
  stream.Add(106, "fg", 2, 1, &out);
  stream.FlushTo(110, &out);  // a FIN after 2 more bytes nobody captured
  EXPECT_EQ(Texts(out), (Strings{"ab", "lost 3", "fg", "lost 2"}));
}

struct JumpRow {
  const char* name;
  std::uint32_t jump;  // from the next byte's sequence number
  Strings given;
};

class SequenceJump : public ::testing::TestWithParam<JumpRow> {};

// Only a segment within the largest window behind the next byte can be a retransmission; one
// further behind is a jump forward, its bytes held beyond the hole.
TEST_P(SequenceJump, IsAHoleOrARetransmissionByHowFarItGoes) {
  TcpStream stream;
  std::vector<StreamPiece> out;
  stream.Start(0xFFFF'FF00u, true);  // across the wrap too
  stream.Add(0xFFFF'FF01u, "abc", 3, 0, &out);
  ASSERT_EQ(Texts(out), Strings{"abc"});
  stream.Add(0xFFFF'FF04u + GetParam().jump, std::string(50, 'x'), 50, 1, &out);
  stream.Flush(&out);
  EXPECT_EQ(Texts(out), GetParam().given);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SequenceJump,
    ::testing::Values(
        JumpRow{"Milliard", 1'000'000'000u, {"lost 1000000000", std::string(50, 'x')}},
        JumpRow{"HalfTheSpace", 1u << 31, {"lost 2147483648", std::string(50, 'x')}},
        JumpRow{"JustPastTheLargestWindowBehind",
                (3u << 30) - 1,
                {"lost 3221225471", std::string(50, 'x')}},
        JumpRow{"BackOverWhatWasGiven", 0u - 3u, {std::string(47, 'x')}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
