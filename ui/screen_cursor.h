// The application-wide cursor: hourglass or default. Setting the state it already has does
// nothing, so a run that failed with the hourglass on leaves it on until a later run ends.
#pragma once

namespace ui {

void SetScreenCursorBusy(bool busy);
bool ScreenCursorBusy();

}  // namespace ui
