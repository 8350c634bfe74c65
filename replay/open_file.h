#pragma once
// Opening a site's file to read, by its UTF-8 path: one file per platform (open_file_posix.cpp,
// open_file_win.cpp), as Windows takes a path in any script only in its wide form.
#include <cstdio>
#include <string>

namespace replay {

// The file at path, opened to read its bytes as they are; nullptr with the C library's reason
// in why ("No such file or directory").
std::FILE* OpenForReading(const std::string& path, std::string& why);

}  // namespace replay
