#include "traffic_log/traffic_log_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "conversation/inbound.h"
#include "frames/frame_parser.h"
#include "platform/cp949.h"

LogBuffer::LogBuffer(std::size_t capacity, Sink sink)
    : capacity_(std::max(capacity, kMinCapacity)), sink_(std::move(sink)) {
  block_.data.reset(new char[capacity_]);
}

void LogBuffer::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (room() == 0) Drain();
    const std::size_t n = std::min(room(), bytes.size());
    std::memcpy(block_.data.get() + block_.size, bytes.data(), n);
    block_.size += n;
    bytes.remove_prefix(n);
  }
}

void LogBuffer::Drain() {
  if (block_.size == 0) return;
  sink_(block_);
  block_.size = 0;
}

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Sixteen bytes at a time, in the compiler's vector types: SSE2 on x86-64, NEON on ARM.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 Load16(const void* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  return v;
}

}  // namespace

void AppendHex(LogBuffer& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    if (out.room() < 2) out.Drain();
    const std::size_t n = std::min(left, out.room() / 2);
    char* p = out.Reserve(2 * n);
    BytesToHexText(p, reinterpret_cast<const char*>(in), n);
    out.Commit(p + 2 * n);
    in += n;
    left -= n;
  }
}

void AppendDecimal(LogBuffer& out, std::uint64_t value) {
  char* p = out.Reserve(20);
  out.Commit(std::to_chars(p, p + 20, value).ptr);
}

namespace {

// One bit for each of the 16 bytes at p that does not stay as it is between quotes (bit i for
// byte i): plain bytes are ASCII, not below the blank, not DEL, the quote or the backslash.
unsigned SpecialMask16(const char* p) {
  const Bytes16 v = Load16(p);
  using Signed16 = signed char __attribute__((vector_size(16)));
  const auto as_signed = reinterpret_cast<Signed16>(v);
  // Below the blank, or 0x80 and above (negative as signed bytes).
  const auto special = reinterpret_cast<Bytes16>(as_signed < 0x20) |
                       reinterpret_cast<Bytes16>(v == '"') | reinterpret_cast<Bytes16>(v == '\\') |
                       reinterpret_cast<Bytes16>(v == 0x7F);
  std::uint64_t halves[2];
  std::memcpy(halves, &special, 16);
  static_assert(std::endian::native == std::endian::little, "byte i is bits 8i to 8i+7");
  // The top bit of each byte, gathered into the top byte by one multiplication: byte i's bit
  // lands on bit 56 + i, and no two products overlap.
  const auto gather = [](std::uint64_t half) {
    return static_cast<unsigned>(((half & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56);
  };
  return gather(halves[0]) | gather(halves[1]) << 8;
}

// How many of the 16 bytes at p stay as they are between quotes before the first that does not
// (16 when all do).
unsigned PlainPrefix16(const char* p) {
  const unsigned special = SpecialMask16(p);
  return special == 0 ? 16 : static_cast<unsigned>(std::countr_zero(special));
}

constexpr bool PlainByte(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// A well-formed UTF-8 sequence at p (at most `left` bytes): its length and code point, or
// length 0 when the bytes there are not one (overlong forms, surrogates and values past
// U+10FFFF included).
struct Utf8Char {
  std::size_t length = 0;
  char32_t code = 0;
};

Utf8Char DecodeUtf8(const unsigned char* p, std::size_t left) {
  const unsigned lead = p[0];
  const auto trail = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return i < left && p[i] >= low && p[i] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF && trail(1)) {
    return {2, static_cast<char32_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F))};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const bool second = lead == 0xE0   ? trail(1, 0xA0)
                        : lead == 0xED ? trail(1, 0x80, 0x9F)
                                       : trail(1);
    if (second && trail(2)) {
      return {3,
              static_cast<char32_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F))};
    }
    return {};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const bool second = lead == 0xF0   ? trail(1, 0x90)
                        : lead == 0xF4 ? trail(1, 0x80, 0x8F)
                                       : trail(1);
    if (second && trail(2) && trail(3)) {
      return {4, static_cast<char32_t>(((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                       ((p[2] & 0x3F) << 6) | (p[3] & 0x3F))};
    }
  }
  return {};
}

// The escape of every ASCII byte that is not plain, padded to four characters so that each is
// one copy.
struct AsciiEscape {
  char text[4];
  std::size_t length;
};
constexpr std::array<AsciiEscape, 128> kAsciiEscapes = [] {
  std::array<AsciiEscape, 128> table{};
  for (int c = 0; c < 128; ++c) {
    AsciiEscape& e = table[c];
    e.text[0] = '\\';
    e.length = 2;
    switch (c) {
      case '"':
        e.text[1] = '"';
        break;
      case '\\':
        e.text[1] = '\\';
        break;
      case '\t':
        e.text[1] = 't';
        break;
      case '\n':
        e.text[1] = 'n';
        break;
      case '\r':
        e.text[1] = 'r';
        break;
      default:
        e.text[1] = 'x';
        e.text[2] = kDigits[c >> 4];
        e.text[3] = kDigits[c & 0x0F];
        e.length = 4;
    }
  }
  return table;
}();

// A well-formed three-byte sequence at p that is none of the escaped characters, decided
// quickly: Hangul and most other scripts' text. Leads E0 (where overlong forms lie) and E2
// (where the separators and bidirectional controls lie) go the long way; under ED only the
// trail bytes 80 to 9F make characters (A0 to BF would be surrogates).
bool CommonThreeByteChar(const char* p, const char* end) {
  if (end - p < 3) return false;
  const auto lead = static_cast<unsigned char>(p[0]);
  const auto second = static_cast<unsigned char>(p[1]);
  const auto third = static_cast<unsigned char>(p[2]);
  if (lead < 0xE1 || lead > 0xEF || lead == 0xE2) return false;
  const unsigned char second_high = lead == 0xED ? 0x9F : 0xBF;
  return second >= 0x80 && second <= second_high && (third & 0xC0) == 0x80;
}

// Characters that end a line or reorder what is shown for some readers: written as \uXXXX.
constexpr bool EscapedCodePoint(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
         c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

char* PutByteEscape(char* p, unsigned char c) {
  *p++ = '\\';
  *p++ = 'x';
  *p++ = kDigits[c >> 4];
  *p++ = kDigits[c & 0x0F];
  return p;
}

// The most one escaped unit (a byte or a UTF-8 sequence) can take: \uXXXX.
constexpr std::size_t kMaxEscapedUnit = 6;

void AppendQuoted(LogBuffer& out, std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Fill what room there is, keeping space for the longest escape at every step.
    char* o = out.Reserve(kMaxEscapedUnit + 8);
    char* const limit = o + out.room() - kMaxEscapedUnit;
    while (p < end && o < limit) {
      // Sixteen bytes at a time while the input has 32 left (the copies below read up to 16
      // bytes past a special byte) and the room takes the worst case (every byte \xHH, plus
      // the 16 that each copy writes before it is cut back).
      if (end - p >= 32 && limit - o >= 96) {
        unsigned special = SpecialMask16(p);
        unsigned from = 0;  // bytes of the sixteen already written
        // ASCII bytes to escape: the plain ones before each, then its escape from the table.
        for (; special != 0; special &= special - 1) {
          const auto i = static_cast<unsigned>(std::countr_zero(special));
          const auto c = static_cast<unsigned char>(p[i]);
          if (c >= 0x80) break;
          std::memcpy(o, p + from, 16);
          o += i - from;
          const AsciiEscape& escape = kAsciiEscapes[c];
          std::memcpy(o, escape.text, 4);
          o += escape.length;
          from = i + 1;
        }
        if (special == 0) {
          std::memcpy(o, p + from, 16);
          o += 16 - from;
          p += 16;
          continue;
        }
        // A byte of 0x80 or above: the plain bytes before it, then the run of common
        // three-byte characters (Hangul) it may start; anything else goes the long way.
        const auto i = static_cast<unsigned>(std::countr_zero(special));
        std::memcpy(o, p + from, 16);
        o += i - from;
        p += i;
        if (CommonThreeByteChar(p, end)) {
          do {
            std::memcpy(o, p, 3);
            o += 3;
            p += 3;
          } while (o < limit && CommonThreeByteChar(p, end));
          continue;
        }
      } else if (end - p >= 16 && limit - o >= 16) {
        // Copies all sixteen, keeps the plain ones.
        const unsigned plain = PlainPrefix16(p);
        std::memcpy(o, p, 16);
        o += plain;
        p += plain;
        if (plain == 16) continue;
      }
      const auto c = static_cast<unsigned char>(*p);
      if (PlainByte(c)) {
        *o++ = static_cast<char>(c);
        ++p;
      } else if (c < 0x80) {
        const AsciiEscape& escape = kAsciiEscapes[c];
        std::memcpy(o, escape.text, 4);
        o += escape.length;
        ++p;
      } else if (CommonThreeByteChar(p, end)) {
        std::memcpy(o, p, 3);
        o += 3;
        p += 3;
      } else {
        const Utf8Char u = DecodeUtf8(reinterpret_cast<const unsigned char*>(p),
                                      static_cast<std::size_t>(end - p));
        if (u.length == 0) {
          o = PutByteEscape(o, c);
          ++p;
        } else if (EscapedCodePoint(u.code)) {
          *o++ = '\\';
          *o++ = 'u';
          for (int shift = 12; shift >= 0; shift -= 4) *o++ = kDigits[(u.code >> shift) & 0x0F];
          p += u.length;
        } else {
          std::memcpy(o, p, u.length);
          o += u.length;
          p += u.length;
        }
      }
    }
    out.Commit(o);
  }
}

void AppendBare(LogBuffer& out, std::string_view bytes) {
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    char* o = out.Reserve(4);
    if (c > 0x20 && c < 0x7F && c != '"' && c != '\\') {
      *o++ = static_cast<char>(c);
    } else {
      o = PutByteEscape(o, c);
    }
    out.Commit(o);
  }
}

}  // namespace

void AppendEscaped(LogBuffer& out, std::string_view bytes, Escaping escaping) {
  if (escaping == Escaping::Quoted) {
    AppendQuoted(out, bytes);
  } else {
    AppendBare(out, bytes);
  }
}

void UtcTimeText::Append(LogBuffer& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time.time_since_epoch()).count();
  const std::int64_t second = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  auto fraction = static_cast<std::uint32_t>(micros - second * 1000000);
  if (second != cached_second_) {
    const auto t = static_cast<std::time_t>(second);
    std::tm parts{};
    gmtime_r(&t, &parts);
    // Years past 9999 do not fit the field and are cut to it; clocks do not go there.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::memcpy(cached_, text, sizeof cached_);
    cached_second_ = second;
  }
  char* o = out.Reserve(kLength);
  std::memcpy(o, cached_, 19);
  o[19] = '.';
  for (int i = 25; i >= 20; --i) {
    o[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  o[26] = 'Z';
  out.Commit(o + kLength);
}

namespace {

// Whether no byte has its high bit set.
bool IsAscii(std::string_view bytes) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080ull) == 0;
}

void AppendUtf8Field(LogBuffer& out, std::string_view key, std::string_view utf8_text) {
  out.Append(' ');
  out.Append(key);
  out.Append("=\"");
  AppendEscaped(out, utf8_text, Escaping::Quoted);
  out.Append('"');
}

void AppendCp949Field(LogBuffer& out, std::string_view key, std::string_view cp949_text) {
  // ASCII reads the same in both encodings: no copy for what terminals mostly send.
  if (IsAscii(cp949_text)) {
    AppendUtf8Field(out, key, cp949_text);
  } else {
    AppendUtf8Field(out, key, Cp949ToUtf8(cp949_text));
  }
}

// What the block held (frames/frame_parser.h), parsed here on the writer's thread. The text's
// room is kept for the next line unless a large block made it large.
void AppendFramesField(LogBuffer& out, std::string_view block) {
  constexpr std::size_t kKeptRoom = 64 * 1024;
  thread_local std::string text;
  text.clear();
  AppendFramesLogText(text, block);
  AppendCp949Field(out, "frames", text);
  if (text.capacity() > kKeptRoom) std::string().swap(text);
}

std::string_view EventName(TrafficRecord::Kind kind) {
  switch (kind) {
    case TrafficRecord::Kind::Connect:
      return "connect";
    case TrafficRecord::Kind::Disconnect:
      return "disconnect";
    case TrafficRecord::Kind::Error:
      return "error";
    case TrafficRecord::Kind::Received:
      return "recv";
    case TrafficRecord::Kind::Sent:
      return "sent";
  }
  return "";
}

}  // namespace

void AppendRecord(LogBuffer& out, UtcTimeText& time_text, const TrafficRecord& record) {
  time_text.Append(out, record.time);
  out.Append(record.link == TrafficLink::Client ? " client " : " server ");
  if (record.address.empty()) {
    out.Append('-');
  } else {
    AppendEscaped(out, record.address, Escaping::Bare);
  }
  out.Append(':');
  if (record.port < 0) {
    out.Append('-');
  } else {
    AppendDecimal(out, static_cast<std::uint64_t>(record.port));
  }
  out.Append(' ');
  out.Append(EventName(record.kind));

  switch (record.kind) {
    case TrafficRecord::Kind::Connect:
    case TrafficRecord::Kind::Disconnect:
      break;
    case TrafficRecord::Kind::Error:
      AppendCp949Field(out, "why", record.text);
      break;
    case TrafficRecord::Kind::Received:
      out.Append(" n=");
      AppendDecimal(out, record.bytes.size());
      out.Append(" hex=");
      AppendHex(out, record.bytes);
      AppendFramesField(out, record.bytes);
      AppendCp949Field(out, "text", TextLineOf(record.bytes));
      break;
    case TrafficRecord::Kind::Sent: {
      using Status = TrafficRecord::Status;
      const bool ok = record.status == Status::Ok;
      out.Append(ok                             ? " status=ok"
                 : record.status == Status::Cut ? " status=cut"
                                                : " status=failed");
      out.Append(" n=");
      AppendDecimal(out, record.bytes.size());
      if (!ok) {
        out.Append(" unsent=");
        AppendDecimal(out, record.unsent);
      }
      if (record.paced && record.status != Status::Failed) {
        out.Append(" first=");
        time_text.Append(out, record.first_byte);
        out.Append(" last=");
        time_text.Append(out, record.last_byte);
      }
      out.Append(" hex=");
      AppendHex(out, record.bytes);
      if (!ok) AppendCp949Field(out, "why", record.text);
      break;
    }
  }
  out.Append('\n');
}

TrafficRecord& RecordBatch::Next() {
  if (used_ == records_.size()) {
    ++used_;
    return records_.emplace_back();
  }
  TrafficRecord& record = records_[used_++];
  std::string address = std::move(record.address);
  std::string bytes = std::move(record.bytes);
  std::string text = std::move(record.text);
  std::string local_address = std::move(record.local_address);
  std::vector<std::chrono::system_clock::time_point> byte_times = std::move(record.byte_times);
  record = TrafficRecord{};
  address.clear();
  bytes.clear();
  text.clear();
  local_address.clear();
  byte_times.clear();
  record.address = std::move(address);
  record.bytes = std::move(bytes);
  record.text = std::move(text);
  record.local_address = std::move(local_address);
  record.byte_times = std::move(byte_times);
  return record;
}

void RecordBatch::Recycle(std::size_t kept_bytes) {
  if (records_.size() > kMaxKeptRecords) records_.resize(kMaxKeptRecords);
  std::size_t kept = 0;
  for (TrafficRecord& record : records_) {
    for (std::string* room : {&record.bytes, &record.text}) {
      kept += room->capacity();
      if (kept > kept_bytes) std::string().swap(*room);
    }
  }
  used_ = 0;
}
