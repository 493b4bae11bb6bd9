// TFilenameEdit: a one-line file-name field with a browse button at its right end.
//
// The browse button opens a file dialog on the filter given ("Description|pattern|..."); a file
// chosen there replaces the text, in double quotes when it holds a blank and does not already
// begin with one. textChanged is emitted for typing and for a name chosen by browsing alike.
#pragma once

#include <string>

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace ui {

class TFilenameEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TFilenameEdit(QWidget* parent = nullptr);

  void SetFilter(const std::string& filter) { filter_ = filter; }
  const std::string& filter() const { return filter_; }

  std::string Text() const;
  void SetText(const std::string& text);

  QLineEdit* lineEdit() const { return edit_; }
  QToolButton* browseButton() const { return button_; }

  // The browse button's action: opens the dialog and takes the chosen file.
  void Browse();
  // What Browse puts in the field for a chosen file.
  static std::string QuotedChoice(const std::string& path);

 signals:
  void textChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLineEdit* edit_;
  QToolButton* button_;
  std::string filter_;
};

}  // namespace ui
