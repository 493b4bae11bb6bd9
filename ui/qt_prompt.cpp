/*
 * Builds each box or dialog on the stack and runs it modally with exec(), so a call returns only
 * once the user has answered. Text comes in as UTF-8 and is converted to QString on the way. Only
 * the save dialog keeps state between calls: the last accepted path, which replaces the caller's
 * proposed name next time.
 */
#include "ui/qt_prompt.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "ui/app_error.h"
#include "ui/file_filter.h"
#include "ui/placement.h"

namespace ui {

void ShowPlainMessage(const std::string& text, QWidget* parent) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kApplicationTitle), QString::fromUtf8(text),
                  QMessageBox::Ok, parent);
  box.setObjectName("MessageBox");
  KeepCentred(&box, parent);
  box.exec();
}

void QtPrompt::ShowMessage(const std::string& text) { ShowPlainMessage(text, parent_); }

bool QtPrompt::AskErrorYesNo(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QMessageBox::tr("Error"), QString::fromUtf8(text),
                  QMessageBox::Yes | QMessageBox::No, parent_);
  box.setObjectName("ErrorQuestionBox");
  KeepCentred(&box, parent_);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  // Esc counts as No, so only an explicit Yes gives true.
  return box.exec() == QMessageBox::Yes;
}

std::optional<std::string> QtPrompt::ChooseSaveFile(const std::string& initial_name, const std::string& default_ext,
                                                    const std::string& filter) {
  QFileDialog dialog(parent_);
  dialog.setObjectName("SaveDialogLog");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setNameFilters(ToQtNameFilters(filter));
  dialog.setDefaultSuffix(QString::fromUtf8(default_ext));
  // A bare name is offered in the current folder, not in whatever folder a dialog saw last.
  const QString offered = QString::fromUtf8(last_file_ ? *last_file_ : initial_name);
  const QFileInfo info(offered);
  // A bare "errors.log" has the path ".", which resolves to the current folder; a remembered
  // "/tmp/a.log" is absolute and gives "/tmp".
  dialog.setDirectory(info.isRelative() ? QDir::current().absoluteFilePath(info.path()) : info.path());
  dialog.selectFile(info.fileName());
  // Cancelling returns before last_file_ is assigned, so the earlier choice is still offered next
  // time.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  last_file_ = files.front().toStdString();
  return last_file_;
}

}  // namespace ui
