/*
 * Picks a locale, loads its qtbase catalogue and hands it to the application, which must already
 * exist because it becomes the translator's parent.
 */
#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

QLocale QtTextsLocale(const QLocale& system) {
  if (system.language() == QLocale::C || system.language() == QLocale::AnyLanguage) {
    return QLocale(QLocale::Czech, QLocale::Czechia);
  }
  return system;
}

bool InstallQtTranslations() {
  static QTranslator* installed = nullptr;
  // A failed load leaves the pointer null, so a later call tries again; after a success, calls
  // just return true.
  if (installed != nullptr) return true;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QtTextsLocale(QLocale::system()), "qtbase", "_",
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace ui
