#pragma once
// The traffic log's lines, apart from the file they go to and the thread that writes them: an
// event as a record of plain values, the line written from it, and the pieces a line is made
// of (a buffer of fixed size that hands its bytes on when full, the UTC time text, hex, and the
// escaping that keeps any bytes from breaking a line or passing for another field). The line
// format is described in traffic_log.h.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A block of a log buffer: `size` bytes held in `data`. Every block of one buffer has the same
// capacity.
struct LogBlock {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// Bytes on their way to the file. Lines are written straight into a block allocated once, so a
// line costs no allocation; when the block is full, it goes to the sink, so a line may be
// longer than the block (a large received block goes out in pieces as it is formatted) and
// memory stays the same whatever passes through.
class LogBuffer {
 public:
  // Takes the bytes of a block. On return the block must hold nothing and have room for the
  // capacity again: the sink wrote the bytes out, or swapped in an empty block of the same
  // capacity and keeps the full one.
  using Sink = std::function<void(LogBlock& block)>;
  // Room for the longest piece written in one go (a time, a count, an escape); a smaller
  // capacity is raised to this.
  static constexpr std::size_t kMinCapacity = 64;

  LogBuffer(std::size_t capacity, Sink sink);

  bool empty() const { return block_.size == 0; }
  std::size_t size() const { return block_.size; }
  std::size_t capacity() const { return capacity_; }
  std::size_t room() const { return capacity_ - block_.size; }

  // Where at least n bytes (n at most the capacity) can be written: the block goes to the sink
  // first when it has less room. Write there, then Commit the end of what was written.
  char* Reserve(std::size_t n) {
    if (room() < n) Drain();
    return block_.data.get() + block_.size;
  }
  void Commit(const char* end) { block_.size = static_cast<std::size_t>(end - block_.data.get()); }

  void Append(char c) {
    *Reserve(1) = c;
    ++block_.size;
  }
  // Any length: hands full blocks to the sink as often as needed.
  void Append(std::string_view bytes);

  // Hands what is held to the sink, then holds nothing.
  void Drain();
  // Forgets what is held.
  void Discard() { block_.size = 0; }

 private:
  std::size_t capacity_;
  LogBlock block_;
  Sink sink_;
};

// Every byte as two uppercase hex digits, no separator (as the hex memo shows them).
void AppendHex(LogBuffer& out, std::string_view bytes);

// A count in decimal.
void AppendDecimal(LogBuffer& out, std::uint64_t value);

// How a value is escaped:
//   Quoted - for a value between double quotes: printable ASCII and well-formed UTF-8 stay as
//            they are; \" and \\ for the quote and the backslash; \t \n \r; \xHH (two
//            uppercase digits) for every other control byte, DEL and every byte that is not
//            part of well-formed UTF-8; \uXXXX for the characters that end a line or reorder
//            what is shown for some readers (C1 controls U+0080-U+009F, U+2028, U+2029, and
//            the bidirectional controls U+061C, U+200E, U+200F, U+202A-U+202E,
//            U+2066-U+2069). The result never holds a line break, a control character or a
//            bare quote, and reading the escapes back gives exactly the original bytes.
//   Bare   - for a value without quotes (an address): only ! to ~ other than " and \ stay;
//            every other byte, the blank included, is \xHH.
enum class Escaping { Quoted, Bare };
void AppendEscaped(LogBuffer& out, std::string_view bytes, Escaping escaping);

// The UTC time to the microsecond, as YYYY-MM-DDThh:mm:ss.uuuuuuZ. The text of the whole
// second is kept between calls, so lines within the same second format only the microseconds.
class UtcTimeText {
 public:
  static constexpr std::size_t kLength = 27;
  void Append(LogBuffer& out, std::chrono::system_clock::time_point time);

 private:
  std::int64_t cached_second_ = INT64_MIN;
  char cached_[19] = {};  // YYYY-MM-DDThh:mm:ss
};

enum class TrafficLink { Client, Server };

// One event of the log as the event loop takes it down: plain values and copies of the bytes,
// so that its line can be written later, on the writer's thread.
struct TrafficRecord {
  enum class Kind : std::uint8_t { Connect, Disconnect, Error, Received, Sent };
  Kind kind = Kind::Connect;
  TrafficLink link = TrafficLink::Client;
  int port = -1;  // negative: not known
  std::chrono::system_clock::time_point time;
  std::string address;  // as the console holds it; empty: not known
  std::string bytes;    // Received: the block; Sent: every byte that was to leave
  // Error, and Sent with bytes unsent: why, in code page 949. (Received: the text line and
  // the frames are taken from the bytes when the line is written.)
  std::string text;
  // Sent: whether every byte left, some (a paced frame cut short) or none, and how many never
  // left.
  enum class Status : std::uint8_t { Ok, Cut, Failed };
  Status status = Status::Ok;
  std::size_t unsent = 0;
  // Sent, paced control frames: when the first and the last byte left.
  bool paced = false;
  std::chrono::system_clock::time_point first_byte;
  std::chrono::system_clock::time_point last_byte;
  // What a capture needs besides (the log's lines leave them out): the console's own end of
  // the connection, the system's error number of an Error (0: none known), and for paced
  // frames when each byte that left was handed to the system.
  std::string local_address;
  int local_port = -1;
  int error_code = 0;
  std::vector<std::chrono::system_clock::time_point> byte_times;
};

// Records handed to the writer together. The records and the room of their strings are kept
// for reuse, so taking an event down seldom allocates (fresh memory costs a page fault per 4 KiB
// on first touch, more than the copy itself).
class RecordBatch {
 public:
  bool empty() const { return used_ == 0; }
  std::size_t size() const { return used_; }
  const TrafficRecord* begin() const { return records_.data(); }
  const TrafficRecord* end() const { return records_.data() + used_; }

  // A record to fill: every field at its default, the strings empty with their room kept.
  TrafficRecord& Next();
  // Forgets the records. Keeps them for reuse, with at most kept_bytes of string room and
  // kMaxKeptRecords records; the rest is freed.
  static constexpr std::size_t kMaxKeptRecords = 16384;
  void Recycle(std::size_t kept_bytes);

 private:
  std::vector<TrafficRecord> records_;
  std::size_t used_ = 0;
};

// Writes the record's line, line feed included.
void AppendRecord(LogBuffer& out, UtcTimeText& time_text, const TrafficRecord& record);
