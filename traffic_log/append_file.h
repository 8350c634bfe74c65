#pragma once
// Writing a record of events to a file the way a careful program does, whatever is at the other
// end: a regular file, a FIFO, a pipe, a full disk. The traffic log writes through these pieces;
// any other writer of the console's records (a capture file) is meant to use them too.
//
// - A failed write is an error returned, never the end of the program: a pipe or FIFO whose
//   reader went away fails with EPIPE, a file past its size limit with EFBIG
//   (KeepWritesFromRaisingSignals, done by every Open).
// - Error codes are the system's: errno on Linux, GetLastError's on Windows (qt_error_string
//   gives the text of either). One file per platform: append_file_posix.cpp, append_file_win.cpp.
// - The file is opened once: a FIFO's reader sees one writer from the start to the end.
// - Bytes are appended (O_APPEND), never truncating (unless the file is asked to start empty:
//   a capture is one run); what one WriteWhole hands over goes to the system in one call, so
//   several programs appending to one file never tear each other's records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// SIGPIPE and SIGXFSZ ignored for the whole process, so a write to a reader that went away or
// past the file size limit fails with an error instead of ending the program. Idempotent.
// Nothing to do on Windows, which has neither.
void KeepWritesFromRaisingSignals();

class AppendFile {
 public:
  // What opening does to what the file holds: kept (appended to) or emptied first.
  enum class Existing { Kept, Emptied };
  // Opens path for appending, creating it (mode 0666 less the umask) when missing. Opening a
  // FIFO waits for its reader, as any writer's open does. See IsOpen and OpenError. The path
  // is the bytes of the file's name (Qt's file names are UTF-8 on Linux); on Windows UTF-8,
  // which it turns into the system's UTF-16 names. On Windows other programs may read, write
  // and delete the file while it is open; a file another program holds open without letting
  // others write fails to open (ERROR_SHARING_VIOLATION).
  static AppendFile Open(const std::string& path, Existing existing = Existing::Kept);

  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  bool IsOpen() const { return file_ != kNoFile; }
  // The error code of a failed Open; 0 otherwise.
  int OpenError() const { return open_error_; }
  // The file's last byte when it was opened: for a regular file that held something and could
  // be read; nothing otherwise (empty, a FIFO, a pipe, a file we may only write).
  std::optional<char> LastByteAtOpen() const { return last_byte_; }

  // Hands the pieces to the system in one call (writev), so they land together behind whatever
  // other writers appended before; after a short write (the system took part) the rest follows
  // in further calls, until everything is written or a call fails. Returns 0, or the error code
  // of the failure (ENOSPC, ERROR_DISK_FULL on Windows, when the file took nothing without
  // saying why). Windows has no writev: several pieces are joined first, then written in one
  // call.
  int WriteWhole(std::string_view a, std::string_view b = {}, std::string_view c = {});

 private:
  // The descriptor, or on Windows the file's HANDLE (INVALID_HANDLE_VALUE is -1 too).
  using NativeFile = std::intptr_t;
  static constexpr NativeFile kNoFile = -1;
  explicit AppendFile(NativeFile file) : file_(file) {}
  static void CloseFile(NativeFile file);
  NativeFile file_ = kNoFile;
  int open_error_ = 0;
  std::optional<char> last_byte_;
};

// Lines out of bytes that come in pieces cut anywhere (a fixed buffer handed on when full):
// every piece's complete lines go to the file in one WriteWhole, together with the start of the
// first of them that earlier pieces brought; the unfinished line at a piece's end waits for
// the rest. So a line reaches the file in one write however long it is, and two programs
// appending to one file never find the other's line inside theirs. When the file ended in an
// unfinished line (a write of an earlier run failed part way: a full disk), the first write
// starts with a line feed, so the first new line stands on a line of its own.
class WholeLineWriter {
 public:
  explicit WholeLineWriter(AppendFile& file);
  // Takes the bytes; returns 0, or the errno of the write that failed.
  int Write(std::string_view bytes);
  // The bytes of an unfinished line waiting for its end.
  std::size_t Waiting() const { return unfinished_.size(); }

 private:
  AppendFile& file_;
  std::string unfinished_;
  bool fresh_line_first_;
};
