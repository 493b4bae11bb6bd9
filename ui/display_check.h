// Whether the windows can be shown to anyone, decided before Qt is started: Qt ends the process
// when its platform cannot open the display, and its offscreen and minimal platforms show
// nothing, so a batch job run there would wait forever on a box nobody sees.
#pragma once

#include <functional>
#include <string>

namespace ui {

// Names an environment variable's value, nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;
// Whether a connection to the display of Qt platform `platform` ("xcb" or "wayland") succeeds,
// with the display the environment names.
using DisplayProbe = std::function<bool(const std::string& platform)>;

enum class Display {
  kUsable,        // a window can be shown
  kNone,          // no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
  kShowsNothing,  // QT_QPA_PLATFORM offscreen or minimal
  kCannotOpen,    // the display named cannot be opened
};

struct DisplayState {
  Display display = Display::kUsable;
  std::string why;  // unless usable: what was found, in Czech ("displej :7 nelze otevřít")
};

// Qt's own choice mirrored: QT_QPA_PLATFORM's platforms (the first that opens wins), else
// Wayland when the session says so and xcb otherwise. Platforms other than xcb, Wayland,
// offscreen and minimal are taken as usable.
DisplayState CheckDisplay(const EnvironmentLookup& env, const DisplayProbe& probe);
// With the process's environment and a real connection attempt (libxcb, libwayland-client).
DisplayState CheckDisplay();

// The real probe: loads the client library at run time, connects and disconnects.
bool ProbeDisplay(const std::string& platform);

}  // namespace ui
