/*
 * Turns the UTF-8 path into UTF-16 and opens it with the wide fopen.
 */
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "replay/open_file.h"

namespace replay {

std::FILE* OpenForReading(const std::string& path, std::string& why) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), size);
  std::FILE* file = path.empty() || size > 0 ? _wfopen(wide.c_str(), L"rb") : nullptr;
  // A failed conversion never reaches _wfopen, so errno would be stale there and EINVAL stands in.
  if (file == nullptr) why = std::strerror(size > 0 || path.empty() ? errno : EINVAL);
  return file;
}

}  // namespace replay
