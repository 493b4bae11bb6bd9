// The application's standard error box, and the guard every event handler runs inside.
//
// A failure that escapes a handler must not unwind through Qt's event loop: GuardHandler catches
// it and shows its message in a modal box captioned "Update databáze" with the stop icon, then
// lets the loop go on. The handler simply stops where it failed.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace ui {

// The application title: caption of plain message boxes and of the error box.
inline constexpr const char* kApplicationTitle = "Update databáze";

void ShowApplicationError(const std::string& message, QWidget* parent = nullptr);

// Runs handler; an exception it throws is shown by ShowApplicationError. Returns false then.
bool GuardHandler(const std::function<void()>& handler, QWidget* parent = nullptr);

}  // namespace ui
