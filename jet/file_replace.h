// The one way a database file is replaced as a whole (a new file saved over an old one, a
// backup put back): durably, and never under a writer.
//
// It takes the exclusive lock on the file it replaces (waiting as an open waits), refuses while
// a hot journal lies beside it (that journal belongs to the old file's content), writes a new
// file in the same folder under a name of its own (created exclusively, never through a link),
// syncs it, renames it over the target's real path and syncs the folder. A writer that was
// waiting for the old file's lock finds, once it has it, that the name now names another file,
// and opens that one instead (Pager::Open).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/storage.h"

namespace jet {

struct ReplaceOptions {
  int lock_wait_ms = 3000;
  // The caller's own open handle of the file at path, holding its exclusive lock (a writer that
  // puts a backup back): used instead of taking the lock. The handle names the old, unlinked file
  // afterwards; the caller closes it.
  platform::RandomAccessFile* held = nullptr;
};

// The writer's lock on the existing database at path, for a caller that replaces the file later
// (ReplaceOptions::held) and keeps every other writer out meanwhile: refused (JetError) while
// Access's lock file NAME.ldb is held, while another program holds the file (kLocked, after
// waiting), or while a hot journal lies beside it. A stale NAME.ldb that nobody holds is no
// refusal.
std::unique_ptr<platform::RandomAccessFile> LockForReplacement(platform::Storage& fs, const std::string& path,
                                                               const ReplaceOptions& options = {});

// Puts the file that write fills at path (which need not exist yet; its folder must). A replaced
// file's permission bits stay; a read-only, hidden or system one is refused as the file system
// refuses replacing it. On failure the target is as it was and no new file is left behind.
// Throws JetError (kLocked while another program holds the file) or FsError.
void ReplaceDatabaseFile(platform::Storage& fs, const std::string& path,
                         const std::function<void(platform::RandomAccessFile&)>& write,
                         const ReplaceOptions& options = {});

}  // namespace jet
