/*
 * Centres a window by its frame, either at once through CentreNow or through an event filter that
 * calls CentreNow when the window's events arrive. The filter keeps its own flags for each window,
 * so it acts on the first showing and not on later ones.
 */
#include "ui/placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace ui {
namespace {

class Centring : public QObject {
 public:
  // The window is the filter's parent, so the filter dies with it and window_ needs no guard. The
  // other window may go first, hence the QPointer, which then reads as null.
  Centring(QWidget* window, QWidget* over) : QObject(window), window_(window), over_(over) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Show:
        if (!shown_) {
          shown_ = true;
          CentreNow(window_, over_.data());
          frame_ = window_->frameGeometry().size();
        }
        break;
      case QEvent::Move:
      case QEvent::Resize:
        // The window manager's frame arrives after the first showing: centre once more by it.
        if (shown_ && !reframed_ && window_->frameGeometry().size() != frame_) {
          reframed_ = true;
          CentreNow(window_, over_.data());
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QWidget* window_;
  QPointer<QWidget> over_;
  bool shown_ = false;
  bool reframed_ = false;
  QSize frame_;
};

}  // namespace

void CentreNow(QWidget* window, QWidget* over) {
  QRect area;
  if (over != nullptr && over->window()->isVisible()) {
    area = over->window()->frameGeometry();
  } else {
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    area = screen->availableGeometry();
  }
  // A 434 x 109 frame on a 1024 x 768 area at 0,0 goes to x = 590 / 2 = 295 and y = 659 / 2 = 329.
  const QSize frame = window->frameGeometry().size();
  // move() places a window by its frame's top left corner.
  window->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}

void KeepCentred(QWidget* window, QWidget* over) { window->installEventFilter(new Centring(window, over)); }

}  // namespace ui
