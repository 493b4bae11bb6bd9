// Windows and boxes centred by their real frame.
//
// Qt places a dialog before the window manager has framed it, by a guessed frame, so a window
// lands off the centre it was meant for (10 px left and 40 px up of it on a 1024 x 768 screen).
// KeepCentred centres the window itself when it is first shown and once more when the window
// manager has given it a frame of another size: on the available area of its screen (without
// panels), or over the frame of `over`'s window when that is given and visible. Later showings
// keep the place, as the user may have moved the window.
#pragma once

class QWidget;

namespace ui {

void KeepCentred(QWidget* window, QWidget* over = nullptr);

// Centres window now, as KeepCentred does when it is shown.
void CentreNow(QWidget* window, QWidget* over = nullptr);

}  // namespace ui
