// Writes the code page 949 reference the platform suite checks every build against (Linux's
// glibc and Windows' own code page 949 alike): one row a line, "name digest" in hexadecimal
// (tests/support/cp949_rows.h says what the rows are). Run by the Linux build only:
//   build/tools/cp949-reference fuzz/corpus/cp949 > tests/platform/cp949_reference.txt
#include <cinttypes>
#include <cstdio>

#include "tests/support/cp949_rows.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cp949-reference CORPUS_FOLDER\n");
    return 2;
  }
  std::printf(
      "# Code page 949 text as the Linux build converts it (glibc's iconv); written by\n"
      "# tools/cp949-reference, rows as tests/support/cp949_rows.h says.\n");
  for (const auto& [name, digest] : Cp949Rows(argv[1]))
    std::printf("%s %016" PRIx64 "\n", name.c_str(), digest);
  return 0;
}
