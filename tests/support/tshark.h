#pragma once
// tshark, Wireshark's command-line reader, run over capture files the console writes: what a
// protocol engineer would open them with. tools/install-deps.sh installs it; where it is
// missing, the tests that need it are skipped with that reason.
#include <QStringList>
#include <string>
#include <vector>

struct TsharkResult {
  int exit_code = -1;
  std::string out;
  // Standard error without tshark's note about running as root.
  std::string err;
};

bool TsharkInstalled();

// Runs tshark with the arguments (a minute at most), in a fresh profile: no personal
// preferences or plugins of whoever runs the tests.
TsharkResult RunTshark(const QStringList& arguments);

// The dissector in the source tree, as -X lua_script: takes it.
QString DissectorScript();
// The source tree (the fuzz corpora live there).
QString SourceDir();

// tshark -T fields output: one row a packet, fields split at tabs.
std::vector<std::vector<std::string>> FieldRows(const std::string& out);
