// Exit codes of UpdateDatabase, so that a script can tell success from failure. The modes
// decide them; the entry point passes them on.
#pragma once

namespace ui {

inline constexpr int kExitOk = 0;             // the run finished with no error line
inline constexpr int kExitStartupFailed = 1;  // the program could not start
inline constexpr int kExitBadInput = 2;       // bad command line, or the inputs failed their checks
inline constexpr int kExitRunFailed = 3;      // the run stopped at a setup failure or an unhandled one
inline constexpr int kExitRunErrors = 4;      // the run finished with error lines
// A stop signal ended the job: 128 + its number (platform::SignalExitCode), 129, 130 or 143.

}  // namespace ui
