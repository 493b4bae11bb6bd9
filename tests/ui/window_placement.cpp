// Windows are centred by their real frame, not by Qt's guess of one. Qt guesses a frame only on a
// real display, so this test runs on the X display when one opens (the test command provides one
// with xvfb-run) and is skipped elsewhere.
#include "ui/placement.h"

#include <cstdlib>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/display_check.h"

namespace ui {
bool on_x = false;  // set by main
namespace {

void ExpectCentredOn(const QWidget& w, const QRect& area) {
  const QRect frame = w.frameGeometry();
  EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1) << frame.x() << "," << frame.y();
  EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1) << frame.x() << "," << frame.y();
}

TEST(Placement, AWindowOnTheScreenAndABoxOverItsWindow) {
  if (!on_x) GTEST_SKIP() << "no X display to place windows on";
  QDialog window;
  window.setFixedSize(434, 109);
  KeepCentred(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ExpectCentredOn(window, window.screen()->availableGeometry());

  window.move(20, 30);  // the user moved it; a box belongs over it where it is now
  QDialog box(&window);
  box.setFixedSize(300, 80);
  KeepCentred(&box, &window);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  ExpectCentredOn(box, window.frameGeometry());

  // A later showing keeps the place.
  window.hide();
  window.move(40, 50);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.pos(), QPoint(40, 50));
}

}  // namespace
}  // namespace ui

// The X platform's desktop services (D-Bus, fonts) keep memory until exit, outside this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* display = std::getenv("DISPLAY");
  ui::on_x = display != nullptr && *display != '\0' && ui::ProbeDisplay("xcb");
  setenv("QT_QPA_PLATFORM", ui::on_x ? "xcb" : "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
