/*
 * Runs tshark as a child process, collects its exit code and both output streams, and cuts
 * tab-separated output into rows. FieldRows takes the text RunTshark leaves in out, and
 * DissectorScript gives a value for RunTshark's argument list. Both source paths are fixed at
 * build time.
 */
#include "support/tshark.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

bool TsharkInstalled() {
  return !QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty();
}

TsharkResult RunTshark(const QStringList& arguments) {
  TsharkResult result;
  // Declared before process, so it is destroyed after it and the profile folder outlives the
  // child.
  QTemporaryDir home;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral("tshark"), arguments);
  // False also when tshark could not be started; exit_code then keeps its -1.
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
    result.err = "tshark did not finish";
    return result;
  }
  result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput().toStdString();
  const QStringList lines = QString::fromUtf8(process.readAllStandardError()).split('\n');
  for (const QString& line : lines) {
    if (line.isEmpty() || line.startsWith(QStringLiteral("Running as user \"root\""))) continue;
    result.err += line.toStdString() + "\n";
  }
  return result;
}

QString DissectorScript() {
  return QStringLiteral("lua_script:" VORN_SOURCE_DIR "/wireshark/vorn.lua");
}

QString SourceDir() {
  return QStringLiteral(VORN_SOURCE_DIR);
}

std::vector<std::vector<std::string>> FieldRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::vector<std::string> row;
    std::size_t field = start;
    while (true) {
      const std::size_t tab = out.find('\t', field);
      // A tab beyond end belongs to a later row, so what is left up to end is the last field:
      // "a\t\tb" gives "a", "" and "b", and an empty line gives one empty field.
      if (tab == std::string::npos || tab > end) {
        row.push_back(out.substr(field, end - field));
        break;
      }
      row.push_back(out.substr(field, tab - field));
      field = tab + 1;
    }
    rows.push_back(std::move(row));
    start = end + 1;
  }
  return rows;
}
