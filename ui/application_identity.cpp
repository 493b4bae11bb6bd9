#include "ui/application_identity.h"

#include <QApplication>
#include <QIcon>

#include "ui/app_error.h"

// The resources of a static library are registered by a call that keeps them in the program.
static void RegisterIcons() { Q_INIT_RESOURCE(icons); }

namespace ui {

void SetApplicationIdentity() {
  RegisterIcons();
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  QApplication::setDesktopFileName(QStringLiteral("updatedatabase"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/updatedatabase.svg")));
}

}  // namespace ui
