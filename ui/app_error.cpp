/*
 * Shows failures in a modal critical box, and turns whatever a handler throws into such a box and
 * a false result.
 */
#include "ui/app_error.h"

#include <exception>

#include <QMessageBox>
#include <QString>

#include "catalogue_db/db_error.h"
#include "ui/placement.h"

namespace ui {

void ShowApplicationError(const std::string& message, QWidget* parent) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), QString::fromUtf8(message),
                  QMessageBox::Ok, parent);
  box.setObjectName("ApplicationErrorBox");
  KeepCentred(&box, parent);
  box.exec();
}

bool GuardHandler(const std::function<void()>& handler, QWidget* parent) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    ShowApplicationError(catalogue_db::FailureText(e), parent);
  } catch (...) {
    // Reached when the thrown value is not a std::exception, so there is no text of its own to
    // show.
    ShowApplicationError("Neznámá chyba", parent);
  }
  return false;
}

}  // namespace ui
