// vorn-terminal against the real console: the window on the offscreen platform in this
// process, the terminal program as a child process, over loopback on both links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "conversation/fault_rules.h"
#include "conversation/inbound.h"
#include "frames/control_frame.h"
#include "frames/data_frame.h"
#include "support/control_frames.h"
#include "support/event_loop.h"
#include "terminal_process.h"
#include "vorn_version.h"
#include "window/console_fixture.h"

namespace {

QString FrameHex(const char* code, const char* number) {
  return QString::fromStdString(BytesToHexText(Frame(code, number)));
}

int CountLines(const TMemo* memo, const QString& text) {
  int n = 0;
  for (int i = 0; i < memo->Lines.Count(); ++i) n += memo->Lines.Strings(i) == text;
  return n;
}

// How often the text shows in the memo, however its blocks were cut into lines.
int CountAnywhere(const TMemo* memo, const QString& text) {
  int n = 0;
  for (int i = 0; i < memo->Lines.Count(); ++i)
    n += static_cast<int>(memo->Lines.Strings(i).count(text));
  return n;
}

class TerminalAgainstConsole : public ConsoleTest {
 protected:
  // Starts the console's server, starts vorn-terminal connected to it and listening on a port
  // of the system's choosing, and connects the console's client link to that port.
  void StartBoth(const QStringList& extra) {
    const int server = StartServer();
    terminal.Start(QStringList{"--connect", "127.0.0.1:" + QString::number(server), "--listen",
                               "127.0.0.1:0"} +
                   extra);
    const int port = terminal.ListeningPort();
    ASSERT_GT(port, 0) << terminal.Errors().toStdString();
    SetField(form->Client_IP_Edit, "127.0.0.1");
    form->Client_Port_Edit->setText(QString::number(port));
    Click(form->btnConnectClient);
    ASSERT_TRUE(WaitUntil([&] { return form->ClientSocket1->Active(); }));
  }

  // Runs a script against the console; returns the exit code. The script begins with an
  // exchange on the listen link: the console's replies leave only once its client link is up
  // on its own side, which may be a moment after vorn-terminal has accepted it and begun.
  // "lo" is answered with no door command, whatever the door boxes say.
  int RunScript(const std::string& script, const QStringList& extra = {}) {
    const QString path = terminal.WriteScript(
        "send lo 110 on listen\n"
        "expect 60 110 on listen within 5s\n" +
        script);
    StartBoth(QStringList{"--script", path} + extra);
    return terminal.WaitForExit();
  }

  std::string Output() { return terminal.Output().toStdString(); }

  TerminalProcess terminal;
};

TEST_F(TerminalAgainstConsole, AutomaticAckAndNegativeReplyOverBothLinks) {
  SetField(form->m_send_delay_time_edit, "3");
  const int code = RunScript(
      "# the console answers every block over its client link\n"
      "send xy 100\n"
      "expect 60 100 on listen within 3s\n"
      "send xy 123\n"
      "expect 51 100 on listen within 3s\n"
      "send lo 110 on listen\n"
      "expect 60 110 on listen within 3s\n"
      "send 60 100 bad-check\n"
      "expect nothing within 500ms\n");
  EXPECT_EQ(code, 0) << Output() << terminal.Errors().toStdString();

  const QString out = terminal.Output();
  EXPECT_TRUE(out.contains(" connect.0 > control xy 100 check ok\n"));
  EXPECT_TRUE(out.contains(" connect.0 > control 60 100 check wrong 36 (want 37)\n"));
  // The replies, decoded, with their latency and the pauses of the console's paced bytes.
  const QRegularExpression reply(
      " listen\\.0 < control 60 100 check ok latency [0-9.]+ms pieces \\d+ pauses "
      "[0-9.]+ms/[0-9.]+ms/[0-9.]+ms\n");
  EXPECT_TRUE(reply.match(out).hasMatch()) << Output();
  EXPECT_TRUE(out.contains(" listen.0 < control 51 100 check ok latency "));
  EXPECT_TRUE(out.contains(" listen.0 < control 60 110 check ok latency "));
  EXPECT_TRUE(out.contains("expectations: 5 met, 0 failed"));
  EXPECT_TRUE(QRegularExpression("latency: median [0-9.]+ms, 99th percentile [0-9.]+ms over 4 "
                                 "replies")
                  .match(out)
                  .hasMatch())
      << Output();
  EXPECT_TRUE(out.contains("pauses between paced bytes: least ")) << Output();

  // The console saw every block, the spoiled one too.
  EXPECT_EQ(CountLines(form->Memo_HEX, FrameHex("xy", "100")), 1);
  EXPECT_EQ(CountLines(form->Memo_HEX, FrameHex("xy", "123")), 1);
  EXPECT_EQ(CountLines(form->Memo_ASCII, "\x02lo110003\x03"), 2);
  EXPECT_EQ(CountLines(form->Memo_HEX, "02363031303030303603"), 1);
  EXPECT_TRUE(dialogs.records().empty());
}

TEST_F(TerminalAgainstConsole, DoorCommandsAreAnsweredWithAnAck) {
  form->m_auto_do_flag->SetChecked(true);
  form->m_auto_dc_flag->SetChecked(true);
  const int code = RunScript(
      "send xy 100 on listen\n"
      "expect 60 100 on listen within 3s\n"
      "expect DO 100 on listen within 3s\n"
      "expect DC 100 on listen within 3s\n"
      "wait 300ms\n",
      {"--doors", "answer"});
  EXPECT_EQ(code, 0) << Output();
  const QString out = terminal.Output();
  EXPECT_TRUE(out.contains(" listen.0 < control DO 100 check ok latency ")) << Output();
  EXPECT_TRUE(out.contains(" listen.0 < control DC 100 check ok latency ")) << Output();
  EXPECT_EQ(out.count(" listen.0 > control 60 100 check ok\n"), 2) << Output();
  // The console shows both acknowledgements (in one block or two) and answers neither.
  EXPECT_TRUE(WaitUntil([&] { return CountAnywhere(form->Memo_HEX, FrameHex("60", "100")) == 2; }));
}

TEST_F(TerminalAgainstConsole, DataFramesBothWaysTypedInteractively) {
  StartBoth({});
  ASSERT_FALSE(terminal.WaitForLine("listen.0 accepted").isEmpty());

  // To the console: shown in both memos, answered like any block (bytes 3-5 are "1xF").
  terminal.Type("data 011xFM Y");
  terminal.Type("expect 51 100 on listen within 3s");
  const QString data_hex = QString::fromStdString(BytesToHexText(DataFrame("011xFMY")));
  EXPECT_TRUE(WaitUntil([&] { return CountLines(form->Memo_HEX, data_hex) == 1; }));
  EXPECT_FALSE(terminal.WaitForLine("expect 51 100 on listen within 3s: met").isEmpty())
      << Output();

  // From the console: Send Data goes to the terminals connected to its server.
  SetField(form->CMD_Edit, "AB");
  SetField(form->SendData_Edit, "cd");
  Click(form->btnSendData);
  const QString line = terminal.WaitForLine("connect.0 < data");
  EXPECT_TRUE(line.endsWith(" connect.0 < data \"ABcd\" crc " +
                            QString::fromStdString(MakeCrcText("ABcd")) + " ok"))
      << line.toStdString();
  terminal.Type("expect data AB cd on connect within 1s");
  terminal.Type("quit");
  EXPECT_EQ(terminal.WaitForExit(), 0) << Output();
  EXPECT_TRUE(terminal.Output().contains("expectations: 2 met, 0 failed"));
}

TEST_F(TerminalAgainstConsole, AFrameInTwoWritesIsTwoBlocksToTheConsole) {
  const int code = RunScript(
      "send xy 100 split 4 pause 200ms on listen\n"
      "expect 51 100 on listen within 3s\n"
      "expect 51 100 on listen within 3s\n");
  EXPECT_EQ(code, 0) << Output();
  EXPECT_EQ(CountLines(form->Memo_HEX, "02787931"), 1);
  EXPECT_EQ(CountLines(form->Memo_HEX, "303030303003"), 1);
  EXPECT_TRUE(terminal.Output().contains(" listen.0 > control xy 100 check ok pieces 2 pauses "));
}

TEST_F(TerminalAgainstConsole, JsonLinesForScripts) {
  SetField(form->m_send_delay_time_edit, "3");
  const int code = RunScript("send xy 100\nexpect 60 100 within 3s\n", {"--json"});
  EXPECT_EQ(code, 0) << Output();
  QJsonObject reply, summary;
  for (const QString& line : terminal.OutputLines()) {
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    ASSERT_TRUE(o.contains("type")) << line.toStdString();
    if (o["type"] == "frame" && o["dir"] == "rx") reply = o;
    if (o["type"] == "summary") summary = o;
  }
  EXPECT_EQ(reply["link"].toString(), "listen.0");
  EXPECT_EQ(reply["kind"].toString(), "control");
  EXPECT_EQ(reply["code"].toString(), "60");
  EXPECT_EQ(reply["number"].toString(), "100");
  EXPECT_EQ(reply["check"].toString(), "ok");
  EXPECT_EQ(reply["hex"].toString(), FrameHex("60", "100"));
  EXPECT_GT(reply["latency_ms"].toDouble(), 0);
  EXPECT_GT(reply["pieces"].toInt(), 1);
  const QJsonObject pauses = reply["pause_ms"].toObject();
  EXPECT_LE(pauses["least"].toDouble(), pauses["median"].toDouble());
  EXPECT_LE(pauses["median"].toDouble(), pauses["most"].toDouble());
  EXPECT_GT(pauses["least"].toDouble(), 0);

  EXPECT_EQ(summary["sent"].toInt(), 2);
  EXPECT_EQ(summary["control"].toInt(), 2);
  EXPECT_EQ(summary["check_errors"].toInt(), 0);
  EXPECT_EQ(summary["replies"].toInt(), 2);
  EXPECT_GT(summary["latency_p99_ms"].toDouble(), 0);
  EXPECT_EQ(summary["expectations_met"].toInt(), 2);
  EXPECT_EQ(summary["links_opened"].toInt(), 2);
}

TEST_F(TerminalAgainstConsole, AFailingExpectationEndsWithExitCodeOne) {
  const int code = RunScript(
      "send xy 100\n"
      "expect 60 123 on listen within 500ms\n"
      "expect 60 100 on listen within 1s\n");
  EXPECT_EQ(code, 1) << Output();
  const QString out = terminal.Output();
  EXPECT_TRUE(
      QRegularExpression(":4 expect 60 123 on listen within 500ms: FAILED").match(out).hasMatch())
      << Output();
  // The reply that did come is still there for the next expectation.
  EXPECT_TRUE(out.contains(":5 expect 60 100 on listen within 1s: met"));
  EXPECT_TRUE(out.contains("expectations: 2 met, 1 failed"));
}

TEST(TerminalCommandLine, ABadScriptLineEndsWithExitCodeTwoAndNamesTheLine) {
  TerminalProcess terminal;
  const QString path = terminal.WriteScript("send xy 100\n# a comment\nwait 100\nsend 60\n");
  terminal.Start({"--connect", "127.0.0.1:1", "--script", path});
  EXPECT_EQ(terminal.WaitForExit(), 2);
  EXPECT_EQ(terminal.Errors(), path + ":3: '100' is not a duration (write 100ms, 1.5s, 250us)\n");
  EXPECT_EQ(terminal.Output(), "");  // nothing was opened or sent
}

// A script that cannot be read is refused with the system's reason, before any link opens; a
// directory opens like a file, so it is the read that tells.
TEST(TerminalCommandLine, AScriptThatCannotBeReadEndsWithExitCodeTwoAndTheReason) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const struct {
    QString path;
    QString reason;
  } rows[] = {{folder.path(), "Is a directory"},
              {folder.filePath("missing.vt"), "No such file or directory"}};
  for (const auto& row : rows) {
    TerminalProcess terminal;
    terminal.Start({"--connect", "127.0.0.1:1", "--script", row.path});
    EXPECT_EQ(terminal.WaitForExit(), 2) << row.path.toStdString();
    EXPECT_EQ(terminal.Errors(),
              "vorn-terminal: cannot read the script '" + row.path + "': " + row.reason + "\n");
    EXPECT_EQ(terminal.Output(), "");  // nothing was opened or sent
  }
}

// A script is judged line by line as it is read, no line held past the bound: a file without
// line ends fails at its first line, and a file that is no script fails at its first line
// before it has been read to its end (here a FIFO whose writer never closes it).
TEST(TerminalCommandLine, AScriptIsJudgedLineByLineAsItIsRead) {
  {
    TerminalProcess terminal;
    terminal.Start({"--connect", "127.0.0.1:1", "--script", "/dev/zero"});
    EXPECT_EQ(terminal.WaitForExit(), 2);
    EXPECT_EQ(terminal.Errors(),
              "/dev/zero:1: a line longer than 16 MiB (16777216 bytes), the longest a script "
              "line may be\n");
    EXPECT_EQ(terminal.Output(), "");
  }
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString fifo = folder.filePath("console.log");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  TerminalProcess terminal;
  terminal.Start({"--connect", "127.0.0.1:1", "--script", fifo});
  int writer = -1;
  ASSERT_TRUE(WaitUntil([&] {
    writer = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;  // ENXIO until the terminal has opened it
  }));
  const std::string log = "2026-12-17T09:00:00.000000Z connected server 10.0.0.9:4000\n";
  ASSERT_EQ(::write(writer, log.data(), log.size()), static_cast<ssize_t>(log.size()));
  EXPECT_EQ(terminal.WaitForExit(), 2);
  EXPECT_TRUE(terminal.Errors().startsWith(fifo + ":1: unknown command '2026-12-17T"))
      << terminal.Errors().toStdString();
  ::close(writer);
}

// Standard input has the same bound on a line: a longer one is a failed command, never held
// whole, and the lines after it are taken as ever.
TEST(TerminalCommandLine, ATypedLineBeyondTheBoundIsAFailedCommandAndTheRunGoesOn) {
  TerminalProcess terminal;
  terminal.Start({"--listen", "127.0.0.1:0", "--link-timeout", "10ms"});
  terminal.Type(std::string((16 << 20) + 1, 'x'));
  terminal.Type("quit");
  EXPECT_EQ(terminal.WaitForExit(), 1);
  EXPECT_EQ(terminal.Errors(),
            "stdin:1: a line longer than 16 MiB (16777216 bytes), the longest a script line may "
            "be\n");
  EXPECT_TRUE(terminal.Output().contains("summary:")) << terminal.Output().toStdString();
}

// A refused word reaches standard error escaped and cut: no escape sequence for the operator's
// terminal, no NUL that cuts the message, no ten megabytes.
TEST(TerminalCommandLine, ARefusedWordIsQuotedEscapedAndCut) {
  const struct {
    std::string line;
    QString says;
  } rows[] = {
      {std::string(10 << 20, 'x'), "unknown command '" + QString(40, 'x') + "...'"},
      {std::string("\x1B]0;owned\x07\x1B[2J\0rest", 19),
       "unknown command '\\x1B]0;owned\\x07\\x1B[2J\\x00rest'"},
  };
  for (const auto& row : rows) {
    TerminalProcess terminal;
    const QString path = terminal.WriteScript("send xy 100\n" + row.line + " 100\n");
    terminal.Start({"--connect", "127.0.0.1:1", "--script", path});
    EXPECT_EQ(terminal.WaitForExit(), 2);
    const QString errors = terminal.Errors();
    EXPECT_TRUE(errors.startsWith(path + ":2: " + row.says + " (send, data, raw,"))
        << errors.left(300).toStdString();
    EXPECT_LT(errors.size(), 300);
    EXPECT_EQ(errors.indexOf(QRegularExpression("[\\x00-\\x09\\x0B-\\x1F\\x7F]")), -1);
  }

  // A host that is no dotted address is refused when the run begins, quoted the same way.
  TerminalProcess terminal;
  terminal.Start({"--connect", "\x1B]0;owned\x07:1"});
  EXPECT_EQ(terminal.WaitForExit(), 2);
  EXPECT_EQ(terminal.Errors(),
            "vorn-terminal: --connect: '\\x1B]0;owned\\x07' is not a dotted IPv4 address\n");
}

TEST(TerminalCommandLine, BadArgumentsEndWithExitCodeTwo) {
  const struct {
    QStringList arguments;
    QString says;
  } rows[] = {
      {{"--send", "send 60", "--every", "1"}, "vorn-terminal: --every: '1' is not a duration"},
      // A number beyond a double's range is a bad value, not an abort.
      {{"--replay", "site.pcap", "--speed", QString(400, '9')},
       "vorn-terminal: --speed: '" + QString(40, '9') + "...' is not a factor above 0"},
      {{"--replay", "site.pcap", "--speed", "0." + QString(330, '0') + "1"},
       "vorn-terminal: --speed: '0." + QString(38, '0') + "...' is not a factor above 0"},
  };
  for (const auto& row : rows) {
    TerminalProcess terminal;
    terminal.Start(row.arguments);
    EXPECT_EQ(terminal.WaitForExit(), 2) << row.says.toStdString();
    EXPECT_TRUE(terminal.Errors().startsWith(row.says)) << terminal.Errors().toStdString();
  }
}

TEST(TerminalCommandLine, HelpShowsTheModes) {
  TerminalProcess terminal;
  terminal.Start({"--help"});
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_TRUE(terminal.Output().contains("Examples:"));
  EXPECT_TRUE(terminal.Output().contains("--script check.vt"));
}

TEST(TerminalCommandLine, VersionIsTheConsolesVersion) {
  TerminalProcess terminal;
  terminal.Start({"--version"});
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(terminal.Output().trimmed().toStdString(), "vorn-terminal " VORN_VERSION);
}

TEST(TerminalCommandLine, ARefusedConnectionEndsWithExitCodeThree) {
  TerminalProcess terminal;
  terminal.Start({"--connect", "127.0.0.1:" + QString::number(UnusedPort()), "--send", "send 60",
                  "--linger", "0s"});
  EXPECT_EQ(terminal.WaitForExit(), 3);
  EXPECT_TRUE(terminal.Output().contains(" connect.0 failed to 127.0.0.1:"));
  EXPECT_TRUE(terminal.Output().contains("links: 0 opened, 1 failed"));
}

// The console's fault rules as a terminal under test sees them: each rule for terminal 100
// alone, so the opening exchange with "lo 110" is untouched.
struct FaultRow {
  const char* name;
  const char* rule;
  std::string script;
  std::vector<QString> output;  // texts vorn-terminal prints
};

void PrintTo(const FaultRow& row, std::ostream* os) {
  *os << row.name;
}

class TerminalMeetsAFault : public TerminalAgainstConsole,
                            public ::testing::WithParamInterface<FaultRow> {};

TEST_P(TerminalMeetsAFault, AndReportsWhatCameAsTheRuleSays) {
  const FaultRow& row = GetParam();
  FaultRules rules;
  rules.Add(std::get<FaultRule>(ParseFaultRule(row.rule)));
  form->SetFaultRules(std::move(rules));
  EXPECT_EQ(RunScript(row.script), 0) << Output();
  const QString out = terminal.Output();
  for (const QString& text : row.output)
    EXPECT_TRUE(out.contains(text)) << text.toStdString() << "\n" << Output();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TerminalMeetsAFault,
    ::testing::Values(FaultRow{"bad_check",
                               "bad-check for 100",
                               "send xy 100 on listen\n"
                               "expect 60 100 bad-check on listen within 3s\n",
                               {" listen.0 < control 60 100 check wrong 36 (want 37)",
                                ", 1 check errors, "}},
                      FaultRow{"nak",
                               "nak for 100",
                               "send xy 100 on listen\n"
                               "expect 51 100 on listen within 3s\n",
                               {" listen.0 < control 51 100 check ok", ", 0 check errors, "}},
                      FaultRow{"drop_every_2",
                               "drop every 2 for 100",
                               "send xy 100 on listen\n"
                               "expect 60 100 on listen within 3s\n"
                               "send xy 100 on listen\n"
                               "expect nothing on listen within 500ms\n"
                               "send xy 100 on listen\n"
                               "expect 60 100 on listen within 3s\n",
                               {"expectations: 4 met, 0 failed"}},
                      FaultRow{"twice",
                               "twice for 100",
                               "send xy 100 on listen\n"
                               "expect 60 100 on listen within 3s\n"
                               "expect 60 100 on listen within 3s\n",
                               {"expectations: 3 met, 0 failed"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
