// Answers the message boxes and file dialogs a window opens while a test drives it.
//
// Each modal box or dialog that comes up is recorded and handed to the next answer of the
// script; when the script is used up, boxes get Esc and dialogs are cancelled, so a test never
// hangs on a box nobody expected (it then fails on what was recorded). Answers act on the
// dialog's own fields, never on where its focus happens to be, and run outside the watcher's
// timer, so a box an answer brings up is answered too. A box or dialog still open kDeadlineMs
// after its answer fails the test and is closed, rather than leaving the test hanging.
#pragma once

#include <deque>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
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
  static constexpr qint64 kDeadlineMs = 10000;

  explicit ModalAnswerer(std::deque<Answer> script = {});
  ~ModalAnswerer();

  void Add(Answer answer) { script_.push_back(std::move(answer)); }
  const std::vector<SeenModal>& seen() const { return seen_; }

  static Answer Press(QMessageBox::StandardButton button);
  static Answer Key(Qt::Key key);
  // Types name into the dialog's file-name field (when not empty) and accepts.
  static Answer AcceptFile(const std::string& name = "");
  // Names path in the dialog's file-name field and accepts.
  static Answer SelectFile(const std::string& path);
  static Answer Cancel();
  // Checks something about the widget, then passes it to next.
  static Answer Inspect(std::function<void(QWidget*)> check, Answer next);

 private:
  void Poll();
  void CheckDeadlines();

  QTimer timer_;
  std::deque<Answer> script_;
  std::vector<SeenModal> seen_;
  // The boxes and dialogs answered and not yet seen closed, with the time since their answer.
  std::vector<std::pair<QPointer<QWidget>, QElapsedTimer>> answered_;
};

}  // namespace testing_support
