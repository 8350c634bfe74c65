// The file pieces of the log alone: lines out of bytes cut anywhere reach the file whole.
#include "traffic_log/append_file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QDir>
#include <QFile>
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
#ifdef _WIN32
  EXPECT_EQ(file.OpenError(), ERROR_PATH_NOT_FOUND);
#else
  EXPECT_EQ(file.OpenError(), ENOENT);
#endif
}

// What a file holds, read through Qt (which takes names in UTF-16 on every platform).
QByteArray QtContents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not readable)");
}

// A folder and a file named in Korean, as an operator's Windows user folder often is: the
// file gets exactly that name, is appended to by a second run and emptied when asked.
TEST(AppendFile, AKoreanPathIsTheFilesName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("통신 기록")));
  const QString path = dir.filePath(QStringLiteral("통신 기록/단말기 1.log"));
  {
    AppendFile file = AppendFile::Open(path.toStdString());
    ASSERT_TRUE(file.IsOpen()) << file.OpenError();
    EXPECT_FALSE(file.LastByteAtOpen().has_value());
    ASSERT_EQ(file.WriteWhole("first run\n"), 0);
  }
  {
    AppendFile file = AppendFile::Open(path.toStdString());
    ASSERT_TRUE(file.IsOpen()) << file.OpenError();
    EXPECT_EQ(file.LastByteAtOpen(), '\n');
    ASSERT_EQ(file.WriteWhole("second ", "run", "\n"), 0);
  }
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("통신 기록"))).entryList(QDir::Files),
            QStringList{QStringLiteral("단말기 1.log")});
  EXPECT_EQ(QtContents(path), QByteArray("first run\nsecond run\n"));
  {
    AppendFile file = AppendFile::Open(path.toStdString(), AppendFile::Existing::Emptied);
    ASSERT_TRUE(file.IsOpen()) << file.OpenError();
    ASSERT_EQ(file.WriteWhole("capture\n"), 0);
  }
  EXPECT_EQ(QtContents(path), QByteArray("capture\n"));
}

// Another program holding the file open for appending (a second console logging to the same
// file) neither keeps it from opening nor loses either's bytes: every write lands at the end,
// after whatever the other wrote.
TEST(AppendFile, AnotherWriterHoldingTheFileOpenLosesNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("shared.log"));
  AppendFile other = AppendFile::Open(path.toStdString());
  ASSERT_TRUE(other.IsOpen()) << other.OpenError();
  AppendFile file = AppendFile::Open(path.toStdString());
  ASSERT_TRUE(file.IsOpen()) << file.OpenError();
  ASSERT_EQ(other.WriteWhole("other 1\n"), 0);
  ASSERT_EQ(file.WriteWhole("ours 1\n"), 0);
  ASSERT_EQ(other.WriteWhole("other ", "2\n"), 0);
  ASSERT_EQ(file.WriteWhole("ours ", "2", "\n"), 0);
  EXPECT_EQ(QtContents(path), QByteArray("other 1\nours 1\nother 2\nours 2\n"));
}

#ifdef _WIN32
// A file another program holds open without letting others write (as some editors and
// spreadsheet programs do) cannot be opened: a clear error, and what the file held is kept.
TEST(AppendFile, AFileLockedByAnotherProgramIsAClearError) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("잠긴 파일.log"));
  {
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::WriteOnly));
    before.write("kept\n");
  }
  const HANDLE holder =
      CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const AppendFile file = AppendFile::Open(path.toStdString());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.OpenError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(qt_error_string(file.OpenError()).isEmpty());
  CloseHandle(holder);
  EXPECT_EQ(QtContents(path), QByteArray("kept\n"));
}
#endif

}  // namespace
