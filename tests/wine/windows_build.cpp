/*
 * Finds a packaged Windows build through the environment, unpacks its zip and runs its programs
 * under Wine. FindWindowsBuild has to come first, since it fills in the folder and prefix that the
 * two classes work from. Setup failures come back as text, which lets the caller choose between
 * skipping and failing.
 */
#include "wine/windows_build.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "support/event_loop.h"

QString WindowsBuild::Package(const QString& pattern) const {
  const QStringList found = QDir(folder + "/package").entryList({pattern}, QDir::Files);
  // Two matching files give an empty path just as none does, so a leftover package is not picked
  // by chance.
  return found.size() == 1 ? folder + "/package/" + found.front() : QString();
}

std::string FindWindowsBuild(WindowsBuild& build) {
  build.folder = qEnvironmentVariable("VORN_WINDOWS_BUILD");
  if (build.folder.isEmpty()) return "no Windows build named (tools/windows.sh test runs these)";
  build.prefix = build.folder + "/wine-prefix";
  if (!QFileInfo::exists(build.prefix + "/system.reg")) return "no Wine prefix in the build";
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return "no display (tools/windows.sh runs Xvfb)";
  return {};
}

UnpackedZip::UnpackedZip(const WindowsBuild& build) {
  const QString zip = build.Package("*-windows-x64.zip");
  if (zip.isEmpty()) {
    error_ = "no zip in " + build.folder.toStdString() + "/package";
    return;
  }
  if (!dir_.isValid()) {
    error_ = "no temporary folder";
    return;
  }
  QProcess unzip;
  unzip.setWorkingDirectory(dir_.path());
  unzip.start("cmake", {"-E", "tar", "xf", zip});
  if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0) {
    error_ = "cmake -E tar cannot unpack " + zip.toStdString() + ": " +
             unzip.readAllStandardError().toStdString();
    return;
  }
  // Only the last suffix is dropped: a-1.2-windows-x64.zip must hold a top folder
  // a-1.2-windows-x64.
  folder_ = dir_.path() + "/" + QFileInfo(zip).completeBaseName();
}

QString WindowsPath(const QString& path) {
  // On Linux toNativeSeparators keeps forward slashes, so replace turns them: /tmp/a.vt becomes
  // Z:\tmp\a.vt.
  return "Z:" + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).replace('/', '\\');
}

WineProgram::WineProgram(const WindowsBuild& build, const QString& program,
                         const QStringList& arguments) {
  process_.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // An inherited value such as offscreen would otherwise reach the Windows program.
  environment.remove("QT_QPA_PLATFORM");
  process_.setProcessEnvironment(environment);
  QStringList all{build.prefix, QString(), program};
  all += arguments;
  process_.start(QStringLiteral(VORN_SOURCE_DIR "/tools/windows/wine-run.sh"), all);
}

WineProgram::~WineProgram() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

bool WineProgram::Finish(int timeout_ms) {
  // After a timeout the program is still running, so ExitCode counts only once this returned true.
  return WaitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeout_ms);
}
