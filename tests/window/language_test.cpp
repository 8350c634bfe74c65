// The window in each of its languages: Korean, its own captions (the source texts), and English
// from the translation compiled into the program; chosen by --language or the system locale.
#include <QAbstractButton>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <vector>

#include "console_fixture.h"
#include "translations/translation.h"
#include "window/command_line.h"

namespace {

// ---- Which language ------------------------------------------------------------------------

struct LocaleRow {
  // Used as the test's name suffix, so it must be unique in the table and hold just letters,
  // digits and underscores.
  const char* name;
  QStringList ui_languages;  // as QLocale::uiLanguages() lists them
  Language language;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LocaleRow. Without it a failure would print the struct's raw bytes.
void PrintTo(const LocaleRow& row, std::ostream* os) {
  *os << row.name;
}

class LanguageOfLocale : public ::testing::TestWithParam<LocaleRow> {};

// The list is taken in order of preference. {"de-DE", "en-US"} passes over German and gives
// English, while {"ko-KR", "en-US"} stops at Korean. When no entry matches, the result is Korean,
// the language of the source texts.
TEST_P(LanguageOfLocale, IsTheFirstThatHasATranslation) {
  EXPECT_EQ(LanguageFor(GetParam().ui_languages), GetParam().language);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LanguageOfLocale,
    ::testing::Values(LocaleRow{"english_us", {"en-US", "en"}, Language::English},
                      LocaleRow{"english_uk", {"en-GB"}, Language::English},
                      LocaleRow{"korean", {"ko-KR", "ko"}, Language::Korean},
                      LocaleRow{"c_locale", {"C"}, Language::Korean},
                      LocaleRow{"nothing_known", {}, Language::Korean},
                      LocaleRow{"german_alone", {"de-DE", "de"}, Language::Korean},
                      LocaleRow{"german_then_english", {"de-DE", "en-US"}, Language::English},
                      LocaleRow{"korean_before_english", {"ko-KR", "en-US"}, Language::Korean}),
    [](const auto& info) { return std::string(info.param.name); });

// The names are matched whole and by case, more strictly than locale names: "en-US" counts as
// English in a locale list, but "en_US" is refused here, and so is "kor", which merely begins with
// a known name.
TEST(LanguageNamed, EnAndKoOnly) {
  EXPECT_EQ(LanguageNamed("en"), Language::English);
  EXPECT_EQ(LanguageNamed("ko"), Language::Korean);
  for (const char* other : {"", "EN", "en_US", "fr", "kor"})
    EXPECT_EQ(LanguageNamed(QString::fromLatin1(other)), std::nullopt) << other;
}

// ---- The window in each language -----------------------------------------------------------

struct Shown {
  // findChild looks the control up by this name, so renaming a control in the form means renaming
  // it here as well.
  const char* name;     // the control's object name, the same in every language
  const char* korean;   // its caption, or its accessible name for a field, UTF-8
  // Where it equals the Korean column the source text is itself English, and the row checks that
  // the translation leaves it as it is.
  const char* english;  // the same in English
};

// Every caption, and the accessible name of every field and memo.
const Shown kShown[] = {
    {"Label1", "Server Port", "Server Port"},
    {"btnStartServer", "Start Server", "Start Server"},
    {"btnSendData", "Send Data", "Send Data"},
    {"Label2", "Send Addr & CMD", "Send Addr & CMD"},
    {"Label3", "Send Data", "Send Data"},
    {"Label4", "Client IP/Port", "Client IP/Port"},
    {"btnConnectClient", "Connect Client", "Connect Client"},
    {"Label5", "시간 계산하기/HEX and DateTime", "Time calc/HEX and DateTime"},
    {"btnHexToDateTimeCompute", "Date Time Compute", "Date Time Compute"},
    {"Label6", "시간 계산하기/DateTime=>HexString", "Time calc/DateTime=>HexString"},
    {"btnDateTimeToHexCompute", "Date Time Compute", "Date Time Compute"},
    {"m_auto_ack_flag", "ACK 자동보내기 유무", "Auto-send ACK"},
    {"m_auto_do_flag", "문열기 자동 보내기 유무", "Auto-send door-open"},
    {"m_auto_dc_flag", "문닫기 자동 보내기 유무", "Auto-send door-close"},
    {"ACKSendBtn", "ACK 보내기", "Send ACK"},
    {"Label7", "Main 단말기번호", "Main terminal no."},
    {"Label8", "Sub 단말기번호", "Sub terminal no."},
    {"Label9", "Send Delay Time Value ", "Send Delay Time Value "},
    {"DOSendbtn", "DO 보내기", "Send DO"},
    {"DCSendbtn", "DC 보내기", "Send DC"},
    // Fields and memos: their accessible names.
    {"Memo_ASCII", "Received text", "Received text"},
    {"Memo_HEX", "Received hex", "Received hex"},
    {"ServerPort_Edit", "Server Port", "Server Port"},
    {"CMD_Edit", "Send Addr & CMD", "Send Addr & CMD"},
    {"SendData_Edit", "Send Data", "Send Data"},
    {"Client_IP_Edit", "Client IP", "Client IP"},
    {"Client_Port_Edit", "Client Port", "Client Port"},
    {"HEX_DateTime_Edit", "시간 계산하기/HEX and DateTime: HEX", "Time calc/HEX and DateTime: HEX"},
    {"DateTime_Edit", "시간 계산하기/HEX and DateTime: DateTime",
     "Time calc/HEX and DateTime: DateTime"},
    {"HEX_DateTime2_Edit", "시간 계산하기/DateTime=>HexString: HexString",
     "Time calc/DateTime=>HexString: HexString"},
    {"DateTime2_Edit", "시간 계산하기/DateTime=>HexString: DateTime",
     "Time calc/DateTime=>HexString: DateTime"},
    {"m_term_id_edit", "Main 단말기번호", "Main terminal no."},
    {"m_sub_term_id_edit", "Sub 단말기번호", "Sub terminal no."},
    {"m_send_delay_time_edit", "Send Delay Time Value", "Send Delay Time Value"},
};

// One set per language, so a test picks the whole set once and then compares without asking for
// the language again.
struct Messages {
  const char* enter_number;
  const char* sent;
  const char* not_sent;
};
constexpr Messages kKoreanMessages = {"단말기 번호를 입력하세요....",
                                      "통신 포트로 자료를 보냈습니다.",
                                      "통신 포트로 자료를 보내지 못했습니다."};
constexpr Messages kEnglishMessages = {"Please enter the terminal number....",
                                       "The data was sent to the communication port.",
                                       "Sending the data to the communication port failed."};

// Looks for one character in three Unicode ranges: the Jamo, the compatibility Jamo and the
// composed syllables. "ACK 보내기" matches through the third range and "Send ACK" matches none. The
// expression is static, so it is compiled once and reused for every widget.
bool HasHangul(const QString& text) {
  static const QRegularExpression kHangul(
      QStringLiteral("[\\x{1100}-\\x{11FF}\\x{3130}-\\x{318F}"
                     "\\x{AC00}-\\x{D7A3}]"));
  return kHangul.match(text).hasMatch();
}

// What a control shows: a caption, or a field's or memo's accessible name (as screen readers
// read it).
QString ShownOf(QWidget* w) {
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
  // QAbstractButton covers push buttons and check boxes alike. What is left after this are fields
  // and memos, whose own text is content and not a name.
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
  return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

// The entries of a memo's context menu, opened as a right click opens it.
QStringList MemoMenuEntries(MemoView* memo) {
  // The event carries the same point twice, in the memo's coordinates and in the screen's. It goes
  // to the viewport because that is the widget a mouse would hit in a scrolling view.
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), memo->mapToGlobal(QPoint(5, 5)));
  // sendEvent returns after the event is handled, so the menu can be looked up at once. This
  // relies on the memo popping its menu up without running a loop of its own, which would hold the
  // test here.
  QCoreApplication::sendEvent(memo->viewport(), &click);
  QStringList entries;
  auto* menu = memo->findChild<QMenu*>(QStringLiteral("memoContextMenu"));
  // An empty list makes the caller's comparison fail with a readable message instead of a crash.
  if (menu == nullptr) return entries;
  for (const QAction* action : menu->actions())
    if (!action->isSeparator()) entries << action->text();
  menu->close();
  // Deleted at once, so that a later call on this memo finds the menu it opened itself and not
  // this one. The texts have already been copied out of the actions.
  delete menu;
  return entries;
}

// ConsoleTest already brings GoogleTest's Test class, so the parameter comes through
// WithParamInterface. TestWithParam would add Test as a base a second time.
class WindowLanguage : public ConsoleTest, public ::testing::WithParamInterface<Language> {
 protected:
  // The translation first, as the console installs it before it builds its window.
  void SetUp() override {
    translation_ = std::make_unique<Translation>(GetParam());
    ConsoleTest::SetUp();
  }
  void TearDown() override {
    // The reverse of SetUp: the window goes while its translation is still installed, and the next
    // test starts with none left over from this one.
    ConsoleTest::TearDown();
    translation_.reset();
  }
  bool English() const { return GetParam() == Language::English; }
  QString Expected(const Shown& s) const {
    return QString::fromUtf8(English() ? s.english : s.korean);
  }
  const Messages& ExpectedMessages() const {
    return English() ? kEnglishMessages : kKoreanMessages;
  }

 private:
  // A pointer, because the translation must begin before ConsoleTest::SetUp and end after
  // ConsoleTest::TearDown, which is not the lifetime of a plain member.
  std::unique_ptr<Translation> translation_;
};

TEST_P(WindowLanguage, EveryCaptionAndNameIsTheLanguages) {
  for (const Shown& s : kShown) {
    auto* w = form->findChild<QWidget*>(QString::fromLatin1(s.name));
    ASSERT_NE(w, nullptr) << s.name;
    EXPECT_EQ(ShownOf(w), Expected(s)) << s.name;
  }
  // The title is not translated: it reads the same for both parameters.
  EXPECT_EQ(form->windowTitle(), "Form1");
}

// Four clicks must leave four records in the order of the clicks: the prompt, two failed sends and
// one that succeeds. The waits between them keep that order fixed.
TEST_P(WindowLanguage, TheMessagesAreTheLanguages) {
  // The prompt for an empty terminal number.
  form->m_term_id_edit->clear();
  Click(form->ACKSendBtn);
  // Not connected: the frame cannot leave. A hand-sent frame's box comes once its frame ended.
  SetField(form->m_term_id_edit, "100");
  Click(form->ACKSendBtn);
  Click(form->DOSendbtn);
  // Three records: the prompt and the two failures. The box for DO comes after its click has
  // returned, so it is waited for. Connecting earlier could let that frame leave and turn the
  // expected failure into a success.
  ASSERT_TRUE(WaitUntil([&] { return dialogs.records().size() == 3; }));
  // Connected: the ACK leaves.
  PeerListener terminal;
  PeerConnection link = ConnectClient(terminal);
  Click(form->ACKSendBtn);
  ASSERT_TRUE(WaitUntil([&] { return dialogs.records().size() == 4; }));
  const Messages& m = ExpectedMessages();
  const std::vector<std::pair<DialogKind, const char*>> expected = {
      {DialogKind::Message, m.enter_number},
      {DialogKind::MessageBox, m.not_sent},
      {DialogKind::MessageBox, m.not_sent},
      {DialogKind::MessageBox, m.sent}};
  // Stops on a wrong count, so that the loop below cannot index past the records.
  ASSERT_EQ(dialogs.records().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The prompt is of another kind than the three results of sending, so the kind is compared
    // along with the text.
    EXPECT_EQ(dialogs.records()[i].kind, expected[i].first) << i;
    EXPECT_EQ(dialogs.records()[i].text, QString::fromUtf8(expected[i].second)) << i;
  }
  // The program's name and the link's own words are the same in every language.
  EXPECT_EQ(dialogs.records()[1].title, "Vorn Comm Test");
  EXPECT_EQ(form->btnConnectClient->text(), "DisConnect Client");
  EXPECT_EQ(LastLine(form->Memo_ASCII), "Connect to Server");
}

TEST_P(WindowLanguage, TheConversionErrorIsWordForWordInEveryLanguage) {
  // Three letters fit the field, which limits the length and not the kind of character, so the
  // error comes when the button's handler converts the text.
  SetField(form->m_term_id_edit, "abc");
  Click(form->ACKSendBtn);
  // One record and no more: the failed conversion ends the click before a result of sending could
  // be reported.
  ASSERT_EQ(dialogs.records().size(), 1u);
  EXPECT_EQ(dialogs.records()[0].text, "'abc' is not a valid integer value");
}

TEST(EnglishWindow, NothingShownHasAHangulCharacter) {
  // Declared before the form, so it is in place when the captions are set and, as locals are
  // destroyed in reverse order, outlives the form.
  const Translation english(Language::English);
  TForm1 form;
  form.show();
  // Walks every widget below the form, not the rows of kShown, so a control that was added but not
  // translated is caught even if nobody listed it.
  for (QWidget* w : form.findChildren<QWidget*>()) {
    EXPECT_FALSE(HasHangul(ShownOf(w))) << w->objectName().toStdString();
    // Needed beside ShownOf, which gives a label's or button's caption and would pass over Hangul
    // in its accessible name.
    EXPECT_FALSE(HasHangul(w->accessibleName())) << w->objectName().toStdString();
  }
  for (TMemo* memo : {form.Memo_ASCII, form.Memo_HEX}) {
    // The order of the entries counts and separators are left out. The ampersands mark the access
    // keys, so moving one in the translation also fails here.
    EXPECT_EQ(MemoMenuEntries(memo), QStringList({"&Copy", "Select &All", "C&lear", "Save &As...",
                                                  "Show time and terminal"}));
  }
}

// At the window's own size and font nothing is cut: each caption's text fits its control.
TEST_P(WindowLanguage, EveryCaptionFitsItsControl) {
  // Without a font the measured widths mean nothing, so the test is skipped rather than passed or
  // failed.
  if (QFontInfo(form->font()).family().isEmpty())
    GTEST_SKIP() << "no font to measure with: Qt's offscreen platform on Windows finds none "
                    "(its FreeType font database, not the system's fonts)";
  for (QWidget* w : form->findChildren<QWidget*>()) {
    // Fields and memos are passed over: their text is content that can scroll and need not fit.
    if (qobject_cast<QLabel*>(w) == nullptr && qobject_cast<QAbstractButton*>(w) == nullptr)
      continue;
    // The size hint is the width the control would like for its text in the current font. The real
    // width is fixed by the form, so a longer translation does not widen the control: it has to be
    // worded to fit.
    EXPECT_LE(w->sizeHint().width(), w->width())
        << w->objectName().toStdString() << " \"" << ShownOf(w).toStdString() << "\" in "
        << QFontInfo(w->font()).family().toStdString() << " " << QFontInfo(w->font()).pixelSize()
        << " px";
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowLanguage,
                         ::testing::Values(Language::Korean, Language::English),
                         [](const auto& info) {
                           // Gives test names that end in /Korean or /English instead of /0 or /1.
                           return info.param == Language::English ? "English" : "Korean";
                         });

// ---- The choice at start-up ------------------------------------------------------------------

// The system's locale is read once per process, from its environment: each row runs the test
// below in a process of its own.
constexpr char kChildExpects[] = "VORN_LANGUAGE_TEST_EXPECTS";
// Split at spaces in the child, so no single argument may contain one.
constexpr char kChildArguments[] = "VORN_LANGUAGE_TEST_ARGUMENTS";

// Disabled: it runs only in the child process LanguageAtStartUp starts.
TEST(LanguageChild, DISABLED_TheWindowShowsTheLanguageOfTheCommandLineOrTheLocale) {
  // Stops a run that was not started by the parent test, where there is no caption to compare
  // with.
  ASSERT_TRUE(qEnvironmentVariableIsSet(kChildExpects));
  const QStringList arguments =
      QStringList{"vorn-comm-test"} +
      qEnvironmentVariable(kChildArguments).split(' ', Qt::SkipEmptyParts);
  // From here the child goes the way of a start-up: parse the arguments, choose the language,
  // install the translation, then build the window. The translation has to come before the form,
  // whose captions are set as it is built.
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  ASSERT_EQ(parsed.outcome, ParsedCommandLine::Outcome::Run);
  const Translation translation(LanguageToShow(parsed.options));
  TForm1 form;
  EXPECT_EQ(form.ACKSendBtn->text(), qEnvironmentVariable(kChildExpects));
  // A second caption, worked out from the first, shows that the window as a whole changed language
  // and not one button alone.
  EXPECT_EQ(form.Label7->text(), qEnvironmentVariable(kChildExpects) == "Send ACK"
                                     ? "Main terminal no."
                                     : Utf8("Main 단말기번호"));
}

struct StartUpRow {
  const char* name;
  const char* lang;       // LANG; LANGUAGE, LC_ALL and LC_MESSAGES are unset
  const char* arguments;  // the console's
  // Enough to tell the language by: "Send ACK" is English and "ACK 보내기" is Korean.
  const char* ack_caption;
};

void PrintTo(const StartUpRow& row, std::ostream* os) {
  *os << row.name;
}

class LanguageAtStartUp : public ::testing::TestWithParam<StartUpRow> {};

// The last two rows set the locale and --language against each other. With LANG=ko_KR.UTF-8 and
// "--language en" the button must read "Send ACK", so the option wins.
TEST_P(LanguageAtStartUp, FollowsTheCommandLineElseTheLocale) {
  const StartUpRow& row = GetParam();
#ifdef _WIN32
  if (std::string(row.lang) == "C")
    GTEST_SKIP() << "Windows has no C locale: Wine takes LANG=C for English (United States)";
#endif
  // Starts from this process's environment, so that the child still finds its libraries, and
  // changes just what the row is about.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // These take precedence over LANG. A Korean LC_ALL on the machine running the tests would
  // otherwise decide the row meant for English.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) environment.remove(name);
  // The child runs its one test whichever shard of the suite this is.
  for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"}) environment.remove(name);
  environment.insert("LANG", row.lang);
  // Lets the child show its window on a machine without a display.
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert(kChildExpects, QString::fromUtf8(row.ack_caption));
  environment.insert(kChildArguments, row.arguments);
  QProcess child;
  child.setProcessEnvironment(environment);
  // The child is this same test program. The filter keeps it from starting these rows again, which
  // would start children without end, and the second flag is needed because the test is marked
  // DISABLED.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=LanguageChild.*", "--gtest_also_run_disabled_tests"});
  // False when the child could not be started or is still running after 30 seconds. The test ends
  // here, as there is no result to read.
  ASSERT_TRUE(child.waitForFinished(30000));
  const QByteArray output = child.readAllStandardOutput();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // The exit code alone does not prove much: a run whose filter matches no test also ends with 0.
  // The summary line shows that one test really ran and passed.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LanguageAtStartUp,
    ::testing::Values(StartUpRow{"english_locale", "en_US.UTF-8", "", "Send ACK"},
                      StartUpRow{"korean_locale", "ko_KR.UTF-8", "", "ACK 보내기"},
                      StartUpRow{"c_locale", "C", "", "ACK 보내기"},
                      StartUpRow{"english_asked_for", "ko_KR.UTF-8", "--language en", "Send ACK"},
                      StartUpRow{"korean_asked_for", "en_US.UTF-8", "--language ko", "ACK 보내기"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
