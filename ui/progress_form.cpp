#include "ui/progress_form.h"

#include <QCoreApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>

#include "ui/app_error.h"
#include "ui/fonts.h"
#include "ui/placement.h"
#include "ui/screen_cursor.h"

namespace ui {
namespace {

QLabel* MakeLabel(const char* name, QWidget* parent, int left, int top) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QTimer* MakeTimer(const char* name, QObject* parent) {
  auto* timer = new QTimer(parent);
  timer->setObjectName(name);
  timer->setInterval(200);
  timer->setSingleShot(true);
  return timer;
}

constexpr qint64 kFrameMilliseconds = 16;  // a frame at 60 Hz

constexpr char kDryRunPanelText[] = "ZKUŠEBNÍ BĚH: katalog se nezmění";

}  // namespace

TProgressForm::TProgressForm(const PlayerFactory& make_player, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), prompt_(this) {
  setObjectName("ProgressForm");
  setWindowTitle(QString::fromUtf8(kApplicationTitle));
  KeepCentred(this, parent);  // over the main window, or on the screen in batch mode
  setFixedSize(434, 109);
  setFont(LayoutFont("Tahoma", 8));

  PanelClient = new QFrame(this);
  PanelClient->setObjectName("PanelClient");
  PanelClient->setFrameStyle(QFrame::Panel | QFrame::Raised);
  PanelClient->setGeometry(0, 0, 434, 109);

  ProgressBar = new QProgressBar(PanelClient);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(17, 41, 392, 21);
  ProgressBar->setTextVisible(false);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);

  LabelStatus = MakeLabel("LabelStatus", PanelClient, 17, 22);
  LabelDescription = MakeLabel("LabelDescription", PanelClient, 17, 68);
  // Above the status line, in the panel's free top strip; hidden unless the run is a dry one.
  LabelDryRun = new QLabel(QString::fromUtf8(kDryRunPanelText), PanelClient);
  LabelDryRun->setObjectName("LabelDryRun");
  QFont bold = LabelDryRun->font();
  bold.setBold(true);
  LabelDryRun->setFont(bold);
  LabelDryRun->move(17, 5);
  LabelDryRun->adjustSize();
  LabelDryRun->hide();

  // The player draws off screen; its place on the window is kept for the layout only.
  ObjectPlayerAC = new QWidget(this);
  ObjectPlayerAC->setObjectName("ObjectPlayerAC");
  ObjectPlayerAC->setGeometry(376, 8, 50, 50);
  ObjectPlayerAC->hide();

  TimerClose = MakeTimer("TimerClose", this);
  TimerProceed = MakeTimer("TimerProceed", this);
  connect(TimerClose, &QTimer::timeout, this, [this] { TimerCloseTimer(); });
  connect(TimerProceed, &QTimer::timeout, this, [this] { TimerProceedTimer(); });

  player_ = make_player();
  if (!player_) throw player::PlayerError("Nelze vytvořit přehrávač objektů");
}

TProgressForm::~TProgressForm() = default;

void TProgressForm::SetDryRun(bool dry) { LabelDryRun->setVisible(dry); }

void TProgressForm::ShowModal() {
  setWindowModality(Qt::ApplicationModal);
  exec();
}

// The run occupies the GUI thread, so the new text is painted at once and waiting events are
// handled here. SetDescriptionText does neither; its text appears with a later paint, such as
// RepaintPanel's.
void TProgressForm::SetStatusText(const std::string& text) {
  LabelStatus->setText(QString::fromUtf8(text));
  LabelStatus->adjustSize();
  LabelStatus->repaint();
  QCoreApplication::processEvents();
}

void TProgressForm::SetDescriptionText(const std::string& text) {
  LabelDescription->setText(QString::fromUtf8(text));
  LabelDescription->adjustSize();
}

void TProgressForm::RepaintPanel() {
  // Within a frame of the last redraw the panel is only marked for the next one, which comes with
  // the next redraw or the next processing of messages; the full bar is drawn at once, so a
  // phase's end is always on the screen.
  if (painted_.isValid() && painted_.elapsed() < kFrameMilliseconds && ProgressBar->value() != ProgressBar->maximum()) {
    PanelClient->update();
    return;
  }
  PanelClient->repaint();
  painted_.start();
}

// With a maximum of 0 the range is empty, which Qt shows as a busy indicator instead of a share
// done.
void TProgressForm::ResetProgress(int maximum) {
  ProgressBar->setRange(0, maximum);
  ProgressBar->setValue(0);
}

void TProgressForm::StepProgress() {
  // Like the platform's bar, a step past the end starts over from the beginning.
  const int next = ProgressBar->value() + 1;
  // Drawn with the panel (RepaintPanel), not by the bar itself at every step it can show.
  ProgressBar->setUpdatesEnabled(false);
  ProgressBar->setValue(next > ProgressBar->maximum() ? ProgressBar->minimum() : next);
  ProgressBar->setUpdatesEnabled(true);
}

void TProgressForm::SetBusyCursor(bool busy) { SetScreenCursorBusy(busy); }

void TProgressForm::ArmCloseTimer() { TimerClose->start(); }

void TProgressForm::ProcessMessages() { QCoreApplication::processEvents(); }

// Pending events are handled first, so the window can be painted before the run takes over the
// thread.
void TProgressForm::FormShow() {
  QCoreApplication::processEvents();
  TimerProceed->start();
}

void TProgressForm::TimerProceedTimer() {
  TimerProceed->stop();
  // An exception must not travel through Qt's event dispatch, so the guard catches it here. With
  // no run function set, the timeout does nothing.
  GuardHandler(
      [this] {
        if (run_) run_(*this);
      },
      this);
}

void TProgressForm::TimerCloseTimer() {
  TimerClose->stop();
  close();
}

void TProgressForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window; passing them on to FormShow would start the run again.
  if (event->spontaneous()) return;
  if (!shown_before_) {
    // The first showing was centred (over the main window, or on the screen); later ones keep it.
    shown_before_ = true;
    // Moving to the present position marks it as set explicitly, so QDialog does not place the
    // window anew at the next showing.
    move(pos());
  }
  FormShow();
}

void TProgressForm::keyPressEvent(QKeyEvent* event) {
  // No caption and no button: Esc does not close this window.
  if (event->key() == Qt::Key_Escape) {
    // QDialog would take Esc as reject and hide the window while the run is still going.
    event->ignore();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace ui
