#pragma once
// The console's languages. Its captions and messages are written in the source as the window
// shows them by default: the Korean captions, and English where the window speaks English
// anyway. An English translation (vorn_en.ts, compiled into the program) replaces the Korean.
//
// Marking a text that an operator sees (a caption, a label, an accessible name, a box's text, a
// menu entry): in a class with Q_OBJECT, tr("..."); elsewhere through a class of the file's own
// that holds Q_DECLARE_TR_FUNCTIONS(Context), with Context::tr("..."); in a table,
// QT_TRANSLATE_NOOP("Context", "...") and Context::tr(row.text) where the row is used. Write
// the text as the window shows it by default, in UTF-8, in a .cpp file or the header beside it.
// Not marked: the texts the links and the platform produce word for word (the socket errors,
// the conversion error, the memo's connection lines, the traffic log's lines), the window's
// caption "Form1" and the program's name "Vorn Comm Test".
//
// Every source compiled into the console is read by lupdate: `cmake --build build --target
// update_translations` adds a new text to vorn_en.ts, where it waits for its English; the
// translations_complete test fails until every text has one and the file is up to date.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QTranslator;

enum class Language {
  Korean,   // the source texts: nothing to load
  English,  // vorn_en.qm
};

// The language --language names: "ko" or "en"; nothing for any other text.
std::optional<Language> LanguageNamed(const QString& name);

// The language for a list of the operator's languages, most wanted first (the form of
// QLocale::uiLanguages(): "en-US", "ko", "C"): the first that is English or Korean; Korean when
// none is (a C locale, a language without a translation).
Language LanguageFor(const QStringList& ui_languages);

// The language of the system's locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
Language SystemLanguage();

// The console's translation for a language, installed into the running application for as
// long as this object lives. Needs the application object; Korean installs nothing.
class Translation {
 public:
  explicit Translation(Language language);
  ~Translation();
  Translation(const Translation&) = delete;
  Translation& operator=(const Translation&) = delete;

  Language language() const { return language_; }

 private:
  Language language_;
  std::unique_ptr<QTranslator> translator_;
};
