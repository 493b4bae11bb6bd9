#include "tests/ui/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace testing_support {

ModalAnswerer::ModalAnswerer(std::deque<Answer> script) : script_(std::move(script)) {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

void ModalAnswerer::Poll() {
  CheckDeadlines();
  QWidget* w = QApplication::activeModalWidget();
  if (w == nullptr || !w->isVisible() || w->property("answered").toBool()) return;
  auto* box = qobject_cast<QMessageBox*>(w);
  auto* dialog = qobject_cast<QFileDialog*>(w);
  if (box == nullptr && dialog == nullptr) return;
  w->setProperty("answered", true);
  SeenModal seen{w->objectName().toStdString(), w->windowTitle().toStdString(), {}};
  if (box != nullptr) seen.text = box->text().toStdString();
  if (dialog != nullptr && !dialog->selectedFiles().isEmpty()) seen.text = dialog->selectedFiles().front().toStdString();
  seen_.push_back(seen);
  Answer answer;
  if (!script_.empty()) {
    answer = std::move(script_.front());
    script_.pop_front();
  } else {
    answer = box != nullptr ? Key(Qt::Key_Escape) : Cancel();
  }
  QElapsedTimer since;
  since.start();
  answered_.emplace_back(w, since);
  // Queued: an answer may bring up another box (a dialog refusing its choice does), whose
  // modal loop must still see this timer fire, and a timer does not fire inside its own slot.
  QTimer::singleShot(0, w, [w, answer = std::move(answer)] { answer(w); });
}

void ModalAnswerer::CheckDeadlines() {
  for (auto it = answered_.begin(); it != answered_.end();) {
    QWidget* w = it->first.data();
    if (w == nullptr || !w->isVisible()) {
      it = answered_.erase(it);
      continue;
    }
    if (it->second.elapsed() > kDeadlineMs) {
      ADD_FAILURE() << "'" << w->objectName().toStdString() << "' (" << w->windowTitle().toStdString()
                    << ") is still open " << kDeadlineMs << " ms after its answer; closing it";
      if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
      w->close();
      it = answered_.erase(it);
      continue;
    }
    ++it;
  }
}

ModalAnswerer::Answer ModalAnswerer::Press(QMessageBox::StandardButton button) {
  return [button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box != nullptr && box->button(button) != nullptr) {
      box->button(button)->click();
    } else if (box != nullptr) {
      box->close();
    }
  };
}

ModalAnswerer::Answer ModalAnswerer::Key(Qt::Key key) {
  return [key](QWidget* w) { QTest::keyClick(w, key); };
}

ModalAnswerer::Answer ModalAnswerer::AcceptFile(const std::string& name) {
  return [name](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (dialog == nullptr) return;
    if (!name.empty()) {
      auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (edit != nullptr) edit->setText(QString::fromStdString(name));
    }
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, which checks the choice
  };
}

ModalAnswerer::Answer ModalAnswerer::SelectFile(const std::string& path) {
  // Not QFileDialog::selectFile: while the dialog's name field has the keyboard focus (which
  // comes with the window's activation, at no fixed time) it leaves that field as it is, and
  // the dialog then refuses to accept an empty choice.
  return [path](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (dialog == nullptr) return;
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    EXPECT_NE(edit, nullptr) << "the file dialog has no name field";
    if (edit == nullptr) return;
    edit->setText(QString::fromStdString(path));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, which checks the choice
  };
}

ModalAnswerer::Answer ModalAnswerer::Cancel() {
  return [](QWidget* w) {
    if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
  };
}

ModalAnswerer::Answer ModalAnswerer::Inspect(std::function<void(QWidget*)> check, Answer next) {
  return [check = std::move(check), next = std::move(next)](QWidget* w) {
    check(w);
    next(w);
  };
}

}  // namespace testing_support
