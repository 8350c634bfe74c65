/*
 * Opens the path's bytes unchanged in binary mode and reports a failure from errno.
 */
#include <cerrno>
#include <cstring>

#include "replay/open_file.h"

namespace replay {

std::FILE* OpenForReading(const std::string& path, std::string& why) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) why = std::strerror(errno);
  return file;
}

}  // namespace replay
