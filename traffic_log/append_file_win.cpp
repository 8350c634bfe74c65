// Appending files on Windows: a handle opened for appending only (FILE_APPEND_DATA: every
// write lands at the end, as O_APPEND), or, for a file emptied first, every write given the
// end of the file as its place; names in UTF-16; no signals to keep away.
#include <windows.h>

#include <string>

#include "traffic_log/append_file.h"

void KeepWritesFromRaisingSignals() {}

namespace {

std::wstring WideName(const std::string& utf8) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

HANDLE Handle(std::intptr_t file) {
  return reinterpret_cast<HANDLE>(file);
}

// The last byte of the regular file open at file, read through a handle of its own for
// reading (the same file, even if its name has gone since).
std::optional<char> LastByteOf(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return {};
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) return {};
  const HANDLE reading =
      ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (reading == INVALID_HANDLE_VALUE) return {};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
  char last = 0;
  DWORD read = 0;
  const bool ok = ReadFile(reading, &last, 1, &read, &at) && read == 1;
  CloseHandle(reading);
  if (!ok) return {};
  return last;
}

}  // namespace

AppendFile AppendFile::Open(const std::string& path, Existing existing) {
  const std::wstring name = WideName(path);
  // Emptying a file takes the right to write anywhere in it; writes then say where (the end).
  const bool emptied = existing == Existing::Emptied;
  const HANDLE file =
      CreateFileW(name.c_str(), emptied ? GENERIC_WRITE : FILE_APPEND_DATA | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  emptied ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (path.empty() || file == INVALID_HANDLE_VALUE) {
    AppendFile failed;
    failed.open_error_ = path.empty() ? ERROR_PATH_NOT_FOUND : static_cast<int>(GetLastError());
    return failed;
  }
  AppendFile opened(reinterpret_cast<std::intptr_t>(file));
  opened.last_byte_ = LastByteOf(file);
  return opened;
}

void AppendFile::CloseFile(NativeFile file) {
  if (file != kNoFile) CloseHandle(Handle(file));
}

int AppendFile::WriteWhole(std::string_view a, std::string_view b, std::string_view c) {
  // One call for everything, so other programs appending to the file never come between.
  std::string joined;
  std::string_view whole;
  for (const std::string_view piece : {a, b, c}) {
    if (piece.empty()) continue;
    if (whole.empty()) {
      whole = piece;
      continue;
    }
    if (joined.empty()) joined.append(whole);
    joined.append(piece);
    whole = joined;
  }
  while (!whole.empty()) {
    // Offsets of all ones: at the end of the file, whatever the handle's own position.
    OVERLAPPED at_end{};
    at_end.Offset = 0xFFFFFFFF;
    at_end.OffsetHigh = 0xFFFFFFFF;
    const DWORD size = whole.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(whole.size());
    DWORD written = 0;
    const bool disk = GetFileType(Handle(file_)) == FILE_TYPE_DISK;
    if (!WriteFile(Handle(file_), whole.data(), size, &written, disk ? &at_end : nullptr))
      return static_cast<int>(GetLastError());
    // A file never takes nothing without an error; should it, it is full.
    if (written == 0) return ERROR_DISK_FULL;
    whole.remove_prefix(written);
  }
  return 0;
}
