/*
 * Qt stacks override cursors, so the flag lets only real changes through and keeps pushes and pops
 * paired.
 */
#include "ui/screen_cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace ui {
namespace {
bool g_busy = false;
}

void SetScreenCursorBusy(bool busy) {
  if (busy == g_busy) return;
  g_busy = busy;
  if (busy) {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QGuiApplication::restoreOverrideCursor();
  }
}

bool ScreenCursorBusy() { return g_busy; }

}  // namespace ui
