// Linked into every test program: before any test runs, runs keep no backups unless a test asks
// for them (UPDATE_DATABASE_BACKUP), and the XDG state folder (the default folder of backups)
// lies below the temporary folder, never in the user's home.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

const bool kEnvironmentSet = [] {
  setenv("UPDATE_DATABASE_BACKUP", "off", 0);
  const char* tmp = std::getenv("TMPDIR");
  const std::string state = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/updb-test-state-" +
                            std::to_string(getuid());
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  return true;
}();

}  // namespace
