#pragma once
// The pieces a traffic log line is written with, apart from the file it goes to: a buffer of
// fixed size that hands its bytes on when full, the UTC time text, hex, and the escaping that
// keeps any bytes from breaking a line or passing for another field. The line format itself is
// described in traffic_log.h.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

// Bytes on their way to the file. Lines are written straight into one block allocated once, so
// a line costs no allocation; when the block is full, what it holds goes to the sink, so a line
// may be longer than the block (a large received block is written out in pieces as it is
// formatted) and memory stays the same whatever passes through.
class LogBuffer {
 public:
  using Sink = std::function<void(std::string_view bytes)>;
  // Room for the longest piece written in one go (a time, a count, an escape); a smaller
  // capacity is raised to this.
  static constexpr std::size_t kMinCapacity = 64;

  LogBuffer(std::size_t capacity, Sink sink);

  bool empty() const { return used_ == 0; }
  std::size_t size() const { return used_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t room() const { return capacity_ - used_; }
  std::string_view held() const { return {data_.get(), used_}; }

  // Where at least n bytes (n at most the capacity) can be written: what is held goes to the
  // sink first when there is less room. Write there, then Commit the end of what was written.
  char* Reserve(std::size_t n) {
    if (room() < n) Drain();
    return data_.get() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }

  void Append(char c) {
    *Reserve(1) = c;
    ++used_;
  }
  // Any length: hands full blocks to the sink as often as needed.
  void Append(std::string_view bytes);

  // Hands everything held to the sink, then holds nothing.
  void Drain();
  // Forgets what is held.
  void Discard() { used_ = 0; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t used_ = 0;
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
