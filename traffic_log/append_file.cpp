/*
 * Passes an open file from owner to owner, and cuts incoming bytes after their last line feed so
 * that the file gets whole lines. A moved-from AppendFile holds kNoFile, so its destructor closes
 * nothing. WholeLineWriter only refers to its file, which must outlive it.
 */
#include "traffic_log/append_file.h"

#include <cstring>
#include <string>
#include <utility>

AppendFile::AppendFile(AppendFile&& other) noexcept
    : file_(std::exchange(other.file_, kNoFile)),
      open_error_(other.open_error_),
      last_byte_(other.last_byte_) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    CloseFile(file_);
    file_ = std::exchange(other.file_, kNoFile);
    open_error_ = other.open_error_;
    last_byte_ = other.last_byte_;
  }
  return *this;
}

AppendFile::~AppendFile() {
  CloseFile(file_);
}

namespace {
// Room an unfinished line keeps between writes; a longer one's is given back once written.
constexpr std::size_t kKeptLineRoom = 1u << 20;
}  // namespace

WholeLineWriter::WholeLineWriter(AppendFile& file)
    : file_(file), fresh_line_first_(file.LastByteAtOpen().value_or('\n') != '\n') {}

int WholeLineWriter::Write(std::string_view bytes) {
  const std::size_t last = bytes.rfind('\n');
  if (last == std::string_view::npos) {
    unfinished_.append(bytes);
    return 0;
  }
  // With "ab" waiting, "c\nde" writes "abc\n" and leaves "de" waiting.
  const std::size_t whole = last + 1;
  const int error =
      file_.WriteWhole(fresh_line_first_ ? "\n" : "", unfinished_, bytes.substr(0, whole));
  fresh_line_first_ = false;
  // unfinished_ may change only now: WriteWhole read it through a view.
  if (unfinished_.capacity() > kKeptLineRoom) {
    std::string().swap(unfinished_);
  } else {
    unfinished_.clear();
  }
  unfinished_.append(bytes.substr(whole));
  return error;
}
