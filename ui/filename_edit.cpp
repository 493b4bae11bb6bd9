/*
 * Places a line edit and a browse button side by side, with the line edit as the only holder of
 * the text. Typing, SetText and Browse all change it there, so each reaches listeners through the
 * same signal. Browse opens its dialog at the path now in the field and stores the choice through
 * QuotedChoice.
 */
#include "ui/filename_edit.h"

#include <vector>

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QResizeEvent>
#include <QToolButton>

#include "platform/text.h"
#include "ui/app_error.h"
#include "ui/file_filter.h"

namespace ui {

TFilenameEdit::TFilenameEdit(QWidget* parent) : QWidget(parent) {
  edit_ = new QLineEdit(this);
  edit_->setObjectName("Edit");
  button_ = new QToolButton(this);
  button_->setObjectName("BrowseButton");
  button_->setText("...");
  // Clicking the button leaves the keyboard focus where it was.
  button_->setFocusPolicy(Qt::NoFocus);
  // Focus given to the whole field goes to the line edit.
  setFocusProxy(edit_);
  connect(edit_, &QLineEdit::textChanged, this, [this] { emit textChanged(); });
  connect(button_, &QToolButton::clicked, this, [this] { GuardHandler([this] { Browse(); }, this); });
}

std::string TFilenameEdit::Text() const { return edit_->text().toStdString(); }

void TFilenameEdit::SetText(const std::string& text) { edit_->setText(QString::fromUtf8(text)); }

std::string TFilenameEdit::QuotedChoice(const std::string& path) {
  // front is read only once a blank has been found, so path is not empty there. The quotes keep a
  // name with blanks in one piece when it is split as a command line.
  if (path.find(' ') != std::string::npos && path.front() != '"') return '"' + path + '"';
  return path;
}

void TFilenameEdit::Browse() {
  QFileDialog dialog(window());
  dialog.setObjectName("BrowseDialog");
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setNameFilters(ToQtNameFilters(filter_));
  // The dialog starts where the field points, a quoted name without its quotes.
  QString current = edit_->text();
  if (current.startsWith('"')) {
    const std::vector<std::string> args = platform::SplitCommandLine(current.toStdString());
    current = args.empty() ? QString() : QString::fromStdString(args.front());
  }
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    if (info.isDir()) {
      // A folder is opened itself; for a file name its folder is opened with the name selected.
      // When neither exists the dialog keeps its own starting place.
      dialog.setDirectory(current);
    } else if (info.dir().exists()) {
      dialog.setDirectory(info.dir());
      dialog.selectFile(info.fileName());
    }
  }
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return;
  SetText(QuotedChoice(files.front().toStdString()));
}

void TFilenameEdit::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int h = event->size().height();
  const int w = event->size().width();
  // In a field of 488 x 21 the button takes 21 pixels and the text 467.
  const int bw = h;  // a square button of the field's height
  edit_->setGeometry(0, 0, w - bw, h);
  button_->setGeometry(w - bw, 0, bw, h);
}

}  // namespace ui
