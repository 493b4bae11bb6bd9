// Qt's own texts (Yes, No, Cancel, the file dialogs) in the user's language, from Qt's
// translation catalogues (Debian: qt6-translations-l10n). The tool's own texts are Czech, so a
// locale that names no language (C, POSIX) gets Qt's Czech too.
#pragma once

#include <QLocale>

namespace ui {

// The locale whose catalogue is loaded: the system's, or Czech when it names no language.
QLocale QtTextsLocale(const QLocale& system);

// Loads and installs the catalogue for QtTextsLocale(QLocale::system()) into the running
// application, once; false when there is none for that language (Qt's English stays).
bool InstallQtTranslations();

}  // namespace ui
