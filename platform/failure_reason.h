// Why a file-system call failed, in the tool's Czech: one table for every layer, so that the
// database's failures, the player's previews and the run's folders give the same reason.
#pragma once

#include <string>

#include "platform/storage.h"

namespace platform {

// The reason for err ("přístup odepřen", "na disku není místo", ...); empty for an errno the table
// does not word.
std::string CzechReason(int err);
// "PATH: reason" for the errors the table words; any other as "chyba při práci se souborem (the
// system's message: PATH)".
std::string CzechFailureText(const FsError& e);
// The failures of the medium itself (no space, a quota, a file too large, a read-only file
// system, an I/O error): past one, every later write to that medium can only fail too.
bool IsMediumFailure(int err);

}  // namespace platform
