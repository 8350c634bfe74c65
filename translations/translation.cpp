/*
 * Picks Korean or English from a word or from the system's list of languages, and keeps the
 * matching translator installed while a Translation lives. Korean is the language of the source
 * texts, so it has no translator.
 */
#include "translations/translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

std::optional<Language> LanguageNamed(const QString& name) {
  if (name == QLatin1String("ko")) return Language::Korean;
  if (name == QLatin1String("en")) return Language::English;
  return std::nullopt;
}

Language LanguageFor(const QStringList& ui_languages) {
  // For "fr-FR", "en-US", "ko" the answer is English: French is passed over and the search stops
  // there.
  for (const QString& name : ui_languages) {
    const QLocale::Language language = QLocale(name).language();
    if (language == QLocale::English) return Language::English;
    if (language == QLocale::Korean) return Language::Korean;
  }
  return Language::Korean;
}

Language SystemLanguage() {
  return LanguageFor(QLocale::system().uiLanguages());
}

Translation::Translation(Language language) : language_(language) {
  if (language == Language::Korean) return;
  translator_ = std::make_unique<QTranslator>();
  // Compiled in from vorn_en.ts: it is there unless the build is broken.
  if (!translator_->load(QStringLiteral(":/i18n/vorn_en.qm"))) {
    qWarning("vorn_en.qm is missing: the window stays in Korean");
    // Left null, so the destructor has nothing to remove.
    translator_.reset();
    return;
  }
  QCoreApplication::installTranslator(translator_.get());
}

Translation::~Translation() {
  // The application may already be gone when this object dies.
  if (translator_ && QCoreApplication::instance() != nullptr)
    QCoreApplication::removeTranslator(translator_.get());
}
