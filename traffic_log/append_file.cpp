#include "traffic_log/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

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

AppendFile AppendFile::Open(const std::string& path) {
  KeepWritesFromRaisingSignals();
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      open_error_(other.open_error_),
      last_byte_(other.last_byte_) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    open_error_ = other.open_error_;
    last_byte_ = other.last_byte_;
  }
  return *this;
}

AppendFile::~AppendFile() {
  // Never repeated on EINTR: the descriptor is gone anyway.
  if (fd_ >= 0) ::close(fd_);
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
    const ssize_t n = ::writev(fd_, next, count);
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

namespace {
// Room an unfinished line keeps between writes; a longer one's is given back once written.
constexpr std::size_t kKeptLineRoom = 1u << 20;
}  // namespace

WholeLineWriter::WholeLineWriter(AppendFile& file)
    : file_(file), fresh_line_first_(file.LastByteAtOpen().value_or('\n') != '\n') {}

int WholeLineWriter::Write(std::string_view bytes) {
  const void* last = ::memrchr(bytes.data(), '\n', bytes.size());
  if (last == nullptr) {
    unfinished_.append(bytes);
    return 0;
  }
  const auto whole = static_cast<std::size_t>(static_cast<const char*>(last) - bytes.data()) + 1;
  const int error =
      file_.WriteWhole(fresh_line_first_ ? "\n" : "", unfinished_, bytes.substr(0, whole));
  fresh_line_first_ = false;
  if (unfinished_.capacity() > kKeptLineRoom) {
    std::string().swap(unfinished_);
  } else {
    unfinished_.clear();
  }
  unfinished_.append(bytes.substr(whole));
  return error;
}
