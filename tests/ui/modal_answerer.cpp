#include "tests/ui/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

namespace testing_support {

ModalAnswerer::ModalAnswerer(std::deque<Answer> script) : script_(std::move(script)) {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
  timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

void ModalAnswerer::Poll() {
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
  answer(w);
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
  return [path](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (dialog == nullptr) return;
    dialog->selectFile(QString::fromStdString(path));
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
