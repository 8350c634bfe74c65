// The file pieces of the log alone: lines out of bytes cut anywhere reach the file whole.
#include "traffic_log/append_file.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(WholeLineWriter, BytesCutAnywhereReachTheFileAsWholeLinesOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("lines.log").toStdString();
  AppendFile file = AppendFile::Open(path);
  ASSERT_TRUE(file.IsOpen()) << file.OpenError();
  WholeLineWriter lines(file);
  // Lines of every length up to far past any piece, one of them empty.
  std::string text;
  for (int length : {5, 0, 1, 300, 7, 4000, 2}) text += std::string(length, 'x') + "\n";
  for (const std::size_t piece : {1u, 3u, 64u, 1000u}) {
    std::size_t fed = 0;
    const std::size_t before = Contents(path).size();
    while (fed < text.size()) {
      const std::string_view bytes = std::string_view(text).substr(fed, piece);
      ASSERT_EQ(lines.Write(bytes), 0);
      fed += bytes.size();
      // Up to the last line feed fed so far, and nothing of the line after it.
      const std::size_t whole = text.rfind('\n', fed - 1) + 1;
      ASSERT_EQ(Contents(path).substr(before), text.substr(0, whole)) << piece << " " << fed;
      ASSERT_EQ(lines.Waiting(), fed - whole);
    }
  }
}

TEST(AppendFile, AFileThatCannotBeOpenedSaysWhy) {
  const AppendFile file = AppendFile::Open("/nonexistent-folder/x.log");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.OpenError(), ENOENT);
}

}  // namespace
