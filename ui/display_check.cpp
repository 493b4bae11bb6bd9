/*
 * Decides from environment variables, and a trial connection where one is needed, whether a window
 * can be shown. CheckDisplay builds a list of Qt platforms and walks it in order until one settles
 * the answer. Environment and probe are parameters, so the decision can be run without a real
 * display. The real probes find their functions with dlopen and dlsym, so a missing client library
 * counts as a failed connection.
 */
#include "ui/display_check.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace ui {
namespace {

// An unset variable and an empty one look the same to the callers.
std::string Value(const EnvironmentLookup& env, const char* name) {
  const char* v = env(name);
  return v != nullptr ? v : "";
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  // After a trailing separator begin equals the size; find then fails, the empty part is dropped
  // and the loop ends.
  while (begin <= text.size()) {
    const size_t end = text.find(separator, begin);
    const std::string part = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return parts;
}

// The library is loaded only to ask; it stays loaded, as Qt's platform plugin loads it anyway.
void* Symbol(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  // nullptr covers both a missing library and a missing function.
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

bool ProbeXcb() {
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(Symbol("libxcb.so.1", "xcb_connect"));
  auto has_error = reinterpret_cast<HasError>(Symbol("libxcb.so.1", "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(Symbol("libxcb.so.1", "xcb_disconnect"));
  if (connect == nullptr || has_error == nullptr || disconnect == nullptr) return false;
  void* c = connect(nullptr, nullptr);
  // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
  // object released in either case.
  const bool ok = c != nullptr && has_error(c) == 0;
  if (c != nullptr) disconnect(c);
  return ok;
}

bool ProbeWayland() {
  using Connect = void* (*)(const char*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(Symbol("libwayland-client.so.0", "wl_display_connect"));
  auto disconnect = reinterpret_cast<Disconnect>(Symbol("libwayland-client.so.0", "wl_display_disconnect"));
  if (connect == nullptr || disconnect == nullptr) return false;
  void* d = connect(nullptr);
  // Unlike xcb_connect, wl_display_connect reports failure by returning null, and then there is
  // nothing to disconnect.
  if (d == nullptr) return false;
  disconnect(d);
  return true;
}

}  // namespace

bool ProbeDisplay(const std::string& platform) {
  if (platform == "xcb") return ProbeXcb();
  // A prefix test, so variants such as "wayland-egl" are probed as Wayland too.
  if (platform.rfind("wayland", 0) == 0) return ProbeWayland();
  return true;
}

DisplayState CheckDisplay(const EnvironmentLookup& env, const DisplayProbe& probe) {
  const std::string x = Value(env, "DISPLAY");
  const std::string wayland = Value(env, "WAYLAND_DISPLAY");
  const std::string chosen = Value(env, "QT_QPA_PLATFORM");
  if (x.empty() && wayland.empty() && chosen.empty()) {
    return {Display::kNone, "není nastaven grafický displej (DISPLAY, WAYLAND_DISPLAY ani QT_QPA_PLATFORM)"};
  }
  std::vector<std::string> platforms;
  for (const std::string& p : Split(chosen, ';')) {
    const std::vector<std::string> name_and_options = Split(p, ':');  // "xcb:option=value"
    // Only the name before the colon counts; a part made of colons alone has no name and is kept
    // whole.
    platforms.push_back(name_and_options.empty() ? p : name_and_options.front());
  }
  if (platforms.empty()) {
    // Wayland goes first in a Wayland session, with xcb behind it as the fallback.
    if (Value(env, "XDG_SESSION_TYPE") == "wayland" && !wayland.empty()) platforms.push_back("wayland");
    platforms.push_back("xcb");
  }
  std::string tried;
  for (const std::string& p : platforms) {
    if (p == "offscreen" || p == "minimal" || p == "minimalegl") {
      return {Display::kShowsNothing, "platforma Qt '" + p + "' nic nezobrazuje"};
    }
    const bool xcb = p == "xcb";
    const bool is_wayland = p.rfind("wayland", 0) == 0;
    if (!xcb && !is_wayland) return {Display::kUsable, ""};
    // Without DISPLAY xcb is passed over and not noted in tried, so the final message can tell
    // "not set" from "cannot be opened".
    if (xcb && x.empty()) continue;
    if (probe(p)) return {Display::kUsable, ""};
    if (!tried.empty()) tried += ", ";
    // "wayland-0" is the name libwayland-client itself falls back on when WAYLAND_DISPLAY is
    // unset.
    tried += xcb ? x : (wayland.empty() ? std::string("wayland-0") : wayland);
  }
  if (tried.empty()) return {Display::kNone, "není nastaven grafický displej (DISPLAY)"};
  return {Display::kCannotOpen, "grafický displej " + tried + " nelze otevřít"};
}

DisplayState CheckDisplay() {
  return CheckDisplay([](const char* name) -> const char* { return std::getenv(name); }, ProbeDisplay);
}

}  // namespace ui
