/*
 * Maps errno values to Czech wording with one switch, builds the full message for an FsError on
 * top of it, and separately sorts out the codes that concern the whole medium.
 */
#include "platform/failure_reason.h"

#include <cerrno>

namespace platform {

std::string CzechReason(int err) {
  switch (err) {
    case ENOENT: return "soubor nebo složka neexistuje";
    case EACCES:
    case EPERM: return "přístup odepřen";
    case ENOSPC: return "na disku není místo";
    case EDQUOT: return "byla překročena kvóta disku";
    case EROFS: return "svazek je jen pro čtení";
    case EFBIG: return "soubor by byl větší, než je dovoleno";
    case EIO: return "chyba čtení nebo zápisu na disku";
    case ENAMETOOLONG: return "název je příliš dlouhý";
    case ENOTDIR: return "část cesty není složka";
    case EISDIR: return "je to složka, ne soubor";
    case EBUSY: return "soubor nebo zařízení je používáno";
    case EMFILE:
    case ENFILE: return "je otevřeno příliš mnoho souborů";
    // Empty is the signal CzechFailureText tests to fall back to the system's message.
    default: return {};
  }
}

std::string CzechFailureText(const FsError& e) {
  const std::string reason = CzechReason(e.error_code());
  if (reason.empty()) return "chyba při práci se souborem (" + std::string(e.what()) + ")";
  // ENOSPC on "a.db" gives "a.db: na disku není místo"; without a path, no stray ": " leads the
  // reason.
  return e.path().empty() ? reason : e.path() + ": " + reason;
}

bool IsMediumFailure(int err) {
  // EACCES or ENOENT give false.
  return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS || err == EIO;
}

}  // namespace platform
