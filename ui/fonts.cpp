/*
 * Makes fonts by family name, first registering substitute families with Qt.
 */
#include "ui/fonts.h"

#include <QStringList>

namespace ui {
namespace {

void InstallSubstitutes() {
  // The static's initialiser runs on the first call only, so the substitute lists are registered
  // once per process.
  static const bool installed = [] {
    QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans", "Arial", "Nimbus Sans",
                                                 "Helvetica", "FreeSans", "DejaVu Sans"});
    QFont::insertSubstitutions("Tahoma", {"Verdana", "DejaVu Sans", "Liberation Sans", "Nimbus Sans"});
    return true;
  }();
  (void)installed;
}

}  // namespace

QFont LayoutFont(const char* family, int points) {
  InstallSubstitutes();
  return QFont(family, points);
}

}  // namespace ui
