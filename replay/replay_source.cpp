/*
 * Opens a recorded file and picks its reader by content: up to 64 bytes are read, the file is
 * rewound, and KindOf sends it to the capture reader or the log reader. The FILE passes to the
 * chosen reader with its position back at the start. When no reader is chosen, the FILE is closed
 * here and the result is a null source with an error that names the file.
 */
#include "replay/replay_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frames/quoted.h"
#include "replay/open_file.h"
#include "replay/readers.h"

namespace replay {

namespace {

// Reads bytes[0] to bytes[3] unchecked, so the caller must have four. With big_endian false the
// bytes D4 C3 B2 A1 give 0xA1B2C3D4.
std::uint32_t Magic(std::string_view bytes, bool big_endian) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[big_endian ? i : 3 - i]);
    value = (value << 8) | byte;
  }
  return value;
}

}  // namespace

FileKind KindOf(std::string_view first_bytes) {
  if (first_bytes.size() >= 4) {
    // pcap (microseconds, nanoseconds, the modified format) in either byte order, and pcapng's
    // section header, whose type reads the same in both.
    static constexpr std::uint32_t kMagics[] = {0xA1B2C3D4, 0xA1B23C4D, 0xA1B2CD34, 0x0A0D0D0A};
    for (const std::uint32_t magic : kMagics)
      if (Magic(first_bytes, true) == magic || Magic(first_bytes, false) == magic)
        return FileKind::Capture;
  }
  if (StartsLikeLogLine(first_bytes)) return FileKind::Log;
  return FileKind::Neither;
}

Opened OpenStream(std::FILE* file, const std::string& name, const SourceOptions& options) {
  char first[64];
  const std::size_t got = std::fread(first, 1, sizeof first, file);
  // errno is saved before fseek, which could overwrite it. Input that cannot seek, such as a pipe,
  // ends at the rewind error.
  const int read_error = std::ferror(file) ? errno : 0;
  const bool rewound = read_error == 0 && std::fseek(file, 0, SEEK_SET) == 0;
  const std::string_view bytes(first, got);
  std::string error;
  if (read_error != 0) {
    error = name + " could not be read: " + std::strerror(read_error);
  } else if (!rewound) {
    error = name + " could not be read from its start again: " + std::strerror(errno);
  } else if (got == 0) {
    error = name + " is empty: neither a capture nor a traffic log";
  } else {
    switch (KindOf(bytes)) {
      case FileKind::Capture:
        return OpenCapture(file, name, options);
      case FileKind::Log:
        return OpenLog(file, name);
      case FileKind::Neither:
        error = name + " is neither a capture (pcap or pcapng) nor a traffic log of the console: " +
                "it begins " + Quoted(bytes.substr(0, bytes.find('\n')));
        break;
    }
  }
  std::fclose(file);
  return {nullptr, error};
}

Opened OpenSource(const std::string& path, const SourceOptions& options) {
  std::string why;
  std::FILE* file = OpenForReading(path, why);
  if (file == nullptr) return {nullptr, path + " could not be opened: " + why};
  return OpenStream(file, path, options);
}

}  // namespace replay
