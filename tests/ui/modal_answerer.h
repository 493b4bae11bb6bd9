// Answers the message boxes and file dialogs a window opens while a test drives it.
//
// Each modal box or dialog that comes up is recorded and handed to the next answer of the
// script; when the script is used up, boxes get Esc and dialogs are cancelled, so a test never
// hangs on a box nobody expected (it then fails on what was recorded).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QTimer>

class QFileDialog;

namespace testing_support {

struct SeenModal {
  std::string name;   // object name
  std::string title;  // window title
  std::string text;   // message text; for a file dialog its first selected file
};

class ModalAnswerer {
 public:
  using Answer = std::function<void(QWidget*)>;

  explicit ModalAnswerer(std::deque<Answer> script = {});
  ~ModalAnswerer();

  void Add(Answer answer) { script_.push_back(std::move(answer)); }
  const std::vector<SeenModal>& seen() const { return seen_; }

  static Answer Press(QMessageBox::StandardButton button);
  static Answer Key(Qt::Key key);
  // Types name into the dialog's file-name field (when not empty) and accepts.
  static Answer AcceptFile(const std::string& name = "");
  // Selects path and accepts.
  static Answer SelectFile(const std::string& path);
  static Answer Cancel();
  // Checks something about the widget, then passes it to next.
  static Answer Inspect(std::function<void(QWidget*)> check, Answer next);

 private:
  void Poll();

  QTimer timer_;
  std::deque<Answer> script_;
  std::vector<SeenModal> seen_;
};

}  // namespace testing_support
