#pragma once
// The Windows build as tools/windows.sh test names it (VORN_WINDOWS_BUILD: build-windows/, its
// package and its Wine prefix), and its programs run under Wine from the Linux side.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

inline constexpr int kWineStartMs = 60000;  // Wine's first start in a prefix takes seconds

struct WindowsBuild {
  QString folder;  // build-windows/
  QString prefix;  // its Wine prefix
  // The one file of the package matching the pattern; empty when there is none or several.
  QString Package(const QString& pattern) const;
  QString DriveC() const { return prefix + "/drive_c"; }
};

// The Windows build, or a reason to skip.
std::string FindWindowsBuild(WindowsBuild& build);

// The package's zip unpacked into a temporary folder; Folder() is the package's own folder
// (the programs at its top), empty with Error() saying why when it could not be unpacked.
class UnpackedZip {
 public:
  explicit UnpackedZip(const WindowsBuild& build);
  const QString& Folder() const { return folder_; }
  const std::string& Error() const { return error_; }

 private:
  QTemporaryDir dir_;
  QString folder_;
  std::string error_;
};

// A Linux path as a program under Wine names it (drive Z: is the Linux root).
QString WindowsPath(const QString& path);

// A program of the package under Wine, through the build's runner (the DLLs lie beside it). The
// console opens its window on the display, with the windows platform (the package has no other).
class WineProgram {
 public:
  WineProgram(const WindowsBuild& build, const QString& program, const QStringList& arguments);
  ~WineProgram();
  bool Finish(int timeout_ms);
  int ExitCode() const { return process_.exitCode(); }
  std::string Output() { return process_.readAll().toStdString(); }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
};
