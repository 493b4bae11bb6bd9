// What the desktop knows the program by: its name, its icon on every window, its menu entry.
#pragma once

namespace ui {

// Sets the running QApplication's name ("Update databáze"), its window icon (the project's
// updatedatabase.svg, built into the program) and its desktop file name ("updatedatabase", the
// installed menu entry), so that every window, box and dialog carries the icon and a task bar
// groups the windows under the menu entry.
void SetApplicationIdentity();

}  // namespace ui
