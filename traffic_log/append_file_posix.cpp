// Appending files on Linux: open with O_APPEND, writev, and /proc to read the last byte back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "traffic_log/append_file.h"

void KeepWritesFromRaisingSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

namespace {

// The last byte of the regular file open for writing at fd, read through a descriptor of its
// own for reading (the same file, even if its name has gone since); nothing when there is none
// or it cannot be read.
std::optional<char> LastByteOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return {};
  const std::string same_file = "/proc/self/fd/" + std::to_string(fd);
  const int reading = ::open(same_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (reading < 0) return {};
  char last = 0;
  const ssize_t n = ::pread(reading, &last, 1, status.st_size - 1);
  ::close(reading);
  if (n != 1) return {};
  return last;
}

}  // namespace

AppendFile AppendFile::Open(const std::string& path, Existing existing) {
  KeepWritesFromRaisingSignals();
  const int flags =
      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (existing == Existing::Emptied ? O_TRUNC : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    AppendFile failed;
    failed.open_error_ = errno;
    return failed;
  }
  AppendFile file(fd);
  file.last_byte_ = LastByteOf(fd);
  return file;
}

void AppendFile::CloseFile(NativeFile file) {
  // Never repeated on EINTR: the descriptor is gone anyway.
  if (file != kNoFile) ::close(static_cast<int>(file));
}

int AppendFile::WriteWhole(std::string_view a, std::string_view b, std::string_view c) {
  iovec pieces[3];
  int count = 0;
  for (const std::string_view piece : {a, b, c}) {
    if (piece.empty()) continue;
    pieces[count].iov_base = const_cast<char*>(piece.data());
    pieces[count].iov_len = piece.size();
    ++count;
  }
  iovec* next = pieces;
  while (count > 0) {
    const ssize_t n = ::writev(static_cast<int>(file_), next, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A file never takes nothing without an error; should it, it is full.
    if (n == 0) return ENOSPC;
    // Past what the system took: a short write goes on where it stopped.
    auto taken = static_cast<std::size_t>(n);
    while (count > 0 && taken >= next->iov_len) {
      taken -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + taken;
      next->iov_len -= taken;
    }
  }
  return 0;
}
