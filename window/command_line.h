#pragma once
// The console's command line, parsed with Qt's own parser (QCommandLineParser). Without
// options the console starts as it always has.
//
// Adding an option is one field in CommandLineOptions and one row in the option table of
// command_line.cpp: its name, its line of help (marked for translation, as every text the
// command line prints), the name of its value (none for a switch), what a refused value is told
// it wants, and how the value is taken into the options. Every integer option reads its value
// by one rule: decimal digits only (no sign, blank or other base), within the option's range;
// the terminal numbers alone are read as their fields read them. An option that names a field
// or box of the window sets it before the window shows (ApplyToWindow), so the operator sees
// the value and can change it; an option that acts does so once the window is shown, through
// the handler its button runs (StartLinksOnceShown).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "console/console_settings.h"
#include "conversation/fault_rules.h"
#include "memo/memo_lines.h"
#include "translations/translation.h"
#include "vorn_version.h"

class TForm1;

struct CommandLineOptions {
  // Characters each memo keeps (--scrollback N, in Mi characters); 0 for no limit.
  qint64 scrollback_chars = MemoLines::kDefaultLimit;
  // The text a field takes, checked as the option's help says; unset: the field keeps its
  // default.
  std::optional<QString> server_port;     // ServerPort_Edit
  std::optional<QString> client_address;  // Client_IP_Edit
  std::optional<QString> client_port;     // Client_Port_Edit
  std::optional<QString> main_terminal;   // m_term_id_edit
  std::optional<QString> sub_terminal;    // m_sub_term_id_edit
  std::optional<QString> send_delay;      // m_send_delay_time_edit
  // The boxes: m_auto_ack_flag (unset: as it starts, ticked), m_auto_do_flag, m_auto_dc_flag.
  std::optional<bool> auto_ack;
  bool auto_open = false;
  bool auto_close = false;
  // Start Server, then Connect Client, once the window is shown.
  bool start_server = false;
  bool connect = false;
  // The window's language (--language); unset: the system locale's (LanguageToShow).
  std::optional<Language> language;
  // Both memos start each new line with its time and terminal (Show time and terminal).
  bool memo_origin = false;
  // The traffic log's file; empty: no log.
  QString log_path;
  // Fault rules for the automatic replies: those of --faults FILE first, then each --fault in
  // the order given; and the seed of their draws (--fault-seed).
  std::vector<FaultRule> faults;
  std::uint64_t fault_seed = 1;
  // The capture's file (pcapng); empty: no capture.
  QString pcap_path;

  friend bool operator==(const CommandLineOptions&, const CommandLineOptions&) = default;
};

struct ParsedCommandLine {
  enum class Outcome { Run, Help, Version, Error };
  Outcome outcome = Outcome::Run;
  CommandLineOptions options;
  // The help or version text (for standard output), or the error (for standard error).
  QString text;
  // The exit code when the console does not run: 0 after help or version, 2 after an error.
  int exit_code = 0;
  // The program, then Qt's own options (-platform offscreen, -style fusion, ...) in their
  // order: what the GUI application is given, and all it is given.
  QStringList qt_arguments;
};

// The console's version, as --version shows it.
inline constexpr char kConsoleVersion[] = VORN_VERSION;

// The exit code of a command line the console refuses (a traffic log it cannot open too).
inline constexpr int kBadCommandLineExitCode = 2;

// The files options read while they are parsed (--faults), each read once: a second parse of
// the same command line (the first picks the language its texts are shown in) works on what
// the first read. A FIFO or a process substitution (<(echo ...)) gives its text once, and
// opening one again would wait for a writer that never comes.
class OptionFiles {
 public:
  struct Read {
    QByteArray contents;  // the whole file
    QString error;        // why it could not be read; empty when it was
  };
  // The most a file option reads: a rules file of 16 MiB holds far more than the console
  // takes; past it (/dev/zero, a wrong file) the file is refused, not read on without end.
  static constexpr qint64 kMostBytes = qint64{16} << 20;

  // The file's contents, read on the first call for the path.
  const Read& ReadOnce(const QString& path);

 private:
  std::map<QString, Read> reads_;
};

// Parses the arguments (the first is the program). Needs an application object (a core one
// will do: every value is judged here, before any GUI exists). Qt's own options, with one dash
// or two, are set apart for the GUI application; a value that follows an option of the
// console's ("--send-delay -10") is that option's, whatever it looks like. files: what earlier
// parses read (null: a parse of its own).
ParsedCommandLine ParseCommandLine(const QStringList& arguments, OptionFiles* files = nullptr);

// The language the window shows: --language's, else the system locale's.
Language LanguageToShow(const CommandLineOptions& options);

// The settings the options name, over the ones given (the window's as its fields read): what
// the console core works with, and the window shows in its fields.
ConsoleSettings SettingsOf(const CommandLineOptions& options, ConsoleSettings settings);

// Sets the fields and boxes the options name (the settings through the window's ShowSettings).
// For the window before it shows.
void ApplyToWindow(const CommandLineOptions& options, TForm1& form);

// With --start-server and --connect: clicks Start Server, then Connect Client, once the event
// loop runs (the window is shown by then), as the operator would: a failure shows its box.
void StartLinksOnceShown(const CommandLineOptions& options, TForm1& form);
