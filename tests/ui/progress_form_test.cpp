/*
 * Drives a real progress window and checks its layout, its timed start, its redraw rate, its
 * handling of a run that throws and its single player. The run is a function set with SetRun
 * before the window is shown; it reports through f.sink() and calls ArmCloseTimer at its end,
 * which lets the window close itself. ShowModal returns only after that, so checks on the running
 * state sit inside the function. The test whose run throws uses show() instead and closes the
 * window by hand.
 */
#include "ui/progress_form.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QImage>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/ui/fake_player.h"
#include "tests/ui/modal_answerer.h"
#include "ui/screen_cursor.h"

namespace ui {
namespace {

using testing_support::MakeNullPlayer;
using testing_support::ModalAnswerer;

// Searches the whole tree below parent by type and name, so a widget of another type under that
// name counts as missing. The failure is noted but does not stop the test: the result may be null,
// which is why callers assert on it before a chain of checks.
template <typename T>
T* Child(QWidget& parent, const char* name) {
  T* w = parent.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << name;
  return w;
}

TEST(ProgressFormTest, ComponentsHaveTheirNamesPlacesAndTimers) {
  TProgressForm form(MakeNullPlayer);
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form.size(), QSize(434, 109));
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pointSize(), 8);

  struct Place {
    const char* name;
    QRect rect;
  };
  // Geometry is relative to the parent widget, so these numbers mean something only together with
  // the parent; for the bar and the labels it is checked below.
  for (const Place& p : {Place{"PanelClient", {0, 0, 434, 109}}, Place{"ProgressBar", {17, 41, 392, 21}},
                         Place{"ObjectPlayerAC", {376, 8, 50, 50}}}) {
    QWidget* w = Child<QWidget>(form, p.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), p.rect) << p.name;
  }
  auto* panel = Child<QWidget>(form, "PanelClient");
  for (auto [name, pos] : {std::pair{"LabelStatus", QPoint(17, 22)}, std::pair{"LabelDescription", QPoint(17, 68)}}) {
    auto* label = Child<QLabel>(form, name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parentWidget(), panel) << name;
    EXPECT_EQ(label->pos(), pos) << name;
    EXPECT_TRUE(label->text().isEmpty()) << name;
  }
  EXPECT_EQ(Child<QProgressBar>(form, "ProgressBar")->parentWidget(), panel);
  // A dry run says so on the panel, in its top strip above the status line.
  auto* dry = Child<QLabel>(form, "LabelDryRun");
  ASSERT_NE(dry, nullptr);
  EXPECT_EQ(dry->parentWidget(), panel);
  EXPECT_EQ(dry->text().toStdString(), "ZKUŠEBNÍ BĚH: katalog se nezmění");
  // The status line starts at y = 22, so the dry-run label has to end there at the latest.
  EXPECT_LE(dry->geometry().bottom(), 22);
  // isHidden and not isVisible: the form is never shown here, so isVisible would be false for the
  // label in either state.
  EXPECT_TRUE(dry->isHidden());
  form.SetDryRun(true);
  EXPECT_FALSE(dry->isHidden());
  form.SetDryRun(false);
  EXPECT_TRUE(dry->isHidden());
  for (const char* name : {"TimerClose", "TimerProceed"}) {
    auto* timer = form.findChild<QTimer*>(name);
    ASSERT_NE(timer, nullptr) << name;
    EXPECT_EQ(timer->interval(), 200) << name;
    // The timers stay idle until the window is shown or a run asks for its closing.
    EXPECT_FALSE(timer->isActive()) << name;
  }
}

TEST(ProgressFormTest, ShownItStartsTheRunByItsTimerReportsAndClosesItself) {
  TProgressForm form(MakeNullPlayer);
  auto* status = Child<QLabel>(form, "LabelStatus");
  auto* description = Child<QLabel>(form, "LabelDescription");
  auto* bar = Child<QProgressBar>(form, "ProgressBar");

  // Started just before ShowModal, so the time read inside the run is the delay between showing
  // and starting.
  QElapsedTimer clock;
  int runs = 0;
  qint64 started_after = -1;
  form.SetRun([&](TProgressForm& f) {
    ++runs;
    started_after = clock.elapsed();
    EXPECT_TRUE(f.isVisible());
    f.sink().SetBusyCursor(true);
    // The override cursor belongs to the whole application, so it is read there and not from the
    // form; after SetBusyCursor(false) none may be left.
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    f.sink().SetStatusText("Probíhá update katalogu VELORIN");
    EXPECT_EQ(status->text().toStdString(), "Probíhá update katalogu VELORIN");
    f.sink().ResetProgress(3);
    EXPECT_EQ(bar->maximum(), 3);
    EXPECT_EQ(bar->value(), 0);
    f.sink().StepProgress();
    f.sink().StepProgress();
    // Two steps after a reset to 3 leave the bar at 2 of 3.
    EXPECT_EQ(bar->value(), 2);
    f.sink().SetDescriptionText("Zpracování adresářů...");
    f.sink().RepaintPanel();
    EXPECT_EQ(description->text().toStdString(), "Zpracování adresářů...");
    f.sink().SetBusyCursor(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Without this the window would stay open and ShowModal below would not return.
    f.sink().ArmCloseTimer();
  });

  clock.start();
  form.ShowModal();  // returns once the window has closed itself
  EXPECT_EQ(runs, 1);
  // The start timer is set to 200 ms; the lower bound of 150 leaves room for a timer that fires
  // slightly early, while a run started within the showing would be near 0.
  EXPECT_GE(started_after, 150) << "the run must wait for the start timer, not start within the showing";
  EXPECT_FALSE(form.isVisible());
  const QPoint first_place = form.pos();

  // Shown again, it runs again at the place of its first showing; the lines keep their texts.
  form.ShowModal();
  EXPECT_EQ(runs, 2);
  // A second showing must not centre or move the window anew.
  EXPECT_EQ(form.pos(), first_place);
  EXPECT_EQ(status->text().toStdString(), "Probíhá update katalogu VELORIN");
}

// Rows come faster than a screen shows frames: the panel is redrawn at most about once a frame,
// and the last row of a phase is always drawn.
TEST(ProgressFormTest, ThePanelIsRedrawnAtMostOnceAFrameAndAlwaysAtTheEnd) {
  TProgressForm form(MakeNullPlayer);
  auto* panel = Child<QWidget>(form, "PanelClient");
  auto* bar = Child<QProgressBar>(form, "ProgressBar");
  // Watches the panel's paint events and notes the bar's value at each. Returning false lets the
  // event go on, so the panel is still painted.
  struct PaintCounter : QObject {
    QProgressBar* bar;
    std::vector<int> values;  // the bar's value at each redraw of the panel
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) values.push_back(bar->value());
      return false;
    }
  } counter;
  counter.bar = bar;
  panel->installEventFilter(&counter);
  int rows = 0;
  qint64 elapsed = 0;
  bool drawn_at_end = false, half_drawn = false;
  size_t painted = 0;  // redraws during the rows
  form.SetRun([&](TProgressForm& f) {
    constexpr int kRows = 3000;
    f.sink().ResetProgress(kRows);
    // Drops the redraws made by the showing and by the reset, which are not caused by rows.
    counter.values.clear();
    QElapsedTimer clock;
    clock.start();
    // The bar as the screen shows it: whether its two ends look alike (empty or full).
    const auto ends_alike = [&] {
      const QImage shown = f.screen()->grabWindow(f.winId()).toImage();
      const QPoint at = bar->mapTo(&f, QPoint(0, bar->height() / 2));
      // Samples one pixel 4 from either end at mid height: with a width of 392 these are x = 4 and
      // x = 387. A half-full bar differs there, an empty or a full one does not.
      return shown.pixel(at.x() + 4, at.y()) == shown.pixel(at.x() + bar->width() - 5, at.y());
    };
    for (int i = 0; i < kRows; ++i) {
      // At i = 1500 the bar stands at 1500 of 3000. The pause guarantees a redraw, which the
      // screen grab can then check. Clock and list start over afterwards, so the redraw rate is
      // measured on the second half of the rows, without the pause.
      if (i == kRows / 2) {
        QTest::qSleep(20);  // a frame later the next redraw draws
        f.sink().RepaintPanel();
        half_drawn = !ends_alike();
        clock.restart();
        counter.values.clear();
      }
      f.sink().SetDescriptionText("Objekt " + std::to_string(i));
      f.sink().StepProgress();
      f.sink().RepaintPanel();
      ++rows;
    }
    elapsed = clock.elapsed();
    // Read before the run returns to the event loop, so the last redraw must have happened within
    // RepaintPanel itself, with the bar at 3000.
    drawn_at_end = !counter.values.empty() && counter.values.back() == kRows && ends_alike();
    painted = counter.values.size();
    f.sink().ArmCloseTimer();
  });
  form.ShowModal();
  ASSERT_EQ(rows, 3000);
  // One redraw per 16 ms, plus two for the first and the final one: rows that take 48 ms may cause
  // at most 5.
  EXPECT_LE(painted, static_cast<size_t>(elapsed / 16 + 2)) << "in " << elapsed << " ms";
  EXPECT_TRUE(half_drawn) << "the half-full bar is on the screen";
  EXPECT_TRUE(drawn_at_end) << "the full bar is on the screen before the run goes on";
}

// With a maximum of 2 the third step gives 0, neither 1 nor a value stuck at the end. The form's
// own methods are called directly, so no run or showing is needed.
TEST(ProgressFormTest, AStepPastTheEndStartsTheBarOver) {
  TProgressForm form(MakeNullPlayer);
  auto* bar = Child<QProgressBar>(form, "ProgressBar");
  form.ResetProgress(2);
  form.StepProgress();
  form.StepProgress();
  EXPECT_EQ(bar->value(), 2);
  form.StepProgress();
  EXPECT_EQ(bar->value(), 0);
}

TEST(ProgressFormTest, AFailureThatEscapesTheRunIsShownAndTheWindowStaysOpenAndBusy) {
  TProgressForm form(MakeNullPlayer);
  // The run throws after setting the busy cursor and before arming the close timer, so neither is
  // undone or done by anyone else.
  form.SetRun([](TProgressForm& f) {
    f.sink().SetBusyCursor(true);
    throw std::runtime_error("TableNewMDB: Pole 'VYROBCE' nebylo nalezeno");
  });
  ModalAnswerer answerer({ModalAnswerer::Press(QMessageBox::Ok)});
  // Not ShowModal, which would block here because this window does not close itself.
  form.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answerer.seen().empty(); }, 3000));
  EXPECT_EQ(answerer.seen()[0].title, "Update databáze");
  EXPECT_EQ(answerer.seen()[0].text, "TableNewMDB: Pole 'VYROBCE' nebylo nalezeno");

  QTest::qWait(500);  // more than the close timer would need
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(ScreenCursorBusy());
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Still one box after the wait: the failed run was not started a second time.
  EXPECT_EQ(answerer.seen().size(), 1u);

  // Esc does not close it; a close command does.
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  form.close();
  EXPECT_FALSE(form.isVisible());
  // The busy cursor is shared by the whole application and would otherwise leak into the next
  // test.
  SetScreenCursorBusy(false);
}

TEST(ProgressFormTest, ThePlayerIsMadeOnceAndLentToEveryRun) {
  int made = 0;
  // Counts the calls of the factory; the two showings below must not add to the one made for the
  // window's creation.
  TProgressForm form([&] {
    ++made;
    return MakeNullPlayer();
  });
  std::vector<player::ObjectPlayer*> lent;
  form.SetRun([&](TProgressForm& f) {
    lent.push_back(&f.player());
    f.sink().ArmCloseTimer();
  });
  form.ShowModal();
  form.ShowModal();
  EXPECT_EQ(made, 1);
  ASSERT_EQ(lent.size(), 2u);
  // The same address in both runs: the window keeps the player and lends it out by reference.
  EXPECT_EQ(lent[0], lent[1]);

  // A player that cannot be made fails the window's creation, and with it the start-up.
  EXPECT_THROW(TProgressForm([]() -> std::unique_ptr<player::ObjectPlayer> {
                 // The exception leaves the constructor, so there is no window whose run could
                 // later meet a missing player.
                 throw player::PlayerError("Nelze vytvořit přehrávač");
               }),
               player::PlayerError);
}

}  // namespace
}  // namespace ui
