// The player's messages, in one place: every failure of loading, drawing or measuring an object,
// in the built-in player, the external program and the worker processes, is worded here. "%s"
// places are filled in order by platform::Format.
#pragma once

namespace player::messages {

// The object file could not be read: path, reason.
inline constexpr const char* kLoadFailed = "Nelze načíst objekt %s: %s";
// The picture could not be drawn: path, reason.
inline constexpr const char* kRenderFailed = "Nelze vykreslit objekt %s: %s";
// The preview could not be written: preview path, the file system's message.
inline constexpr const char* kPreviewNotWritten = "Nelze zapsat náhled %s: %s";
inline constexpr const char* kNoObject = "Není načten žádný objekt";

// Reasons of kLoadFailed. Where the loader library has words of its own for the failure, they
// follow kDamaged and kUnknownFormat in parentheses.
inline constexpr const char* kFileMissing = "soubor neexistuje";
inline constexpr const char* kFileEmpty = "soubor je prázdný";
inline constexpr const char* kUnknownFormat = "neznámý formát";
inline constexpr const char* kDamaged = "soubor je poškozený";
// The file system's message.
inline constexpr const char* kUnreadable = "soubor nelze přečíst (%s)";
inline constexpr const char* kNoSurfaces = "soubor neobsahuje žádné plochy";
inline constexpr const char* kTooDeep = "hierarchie uzlů je příliš hluboká";
inline constexpr const char* kTooLarge = "objekt je příliš velký";
inline constexpr const char* kBadCoordinates = "soubor obsahuje neplatné souřadnice";
inline constexpr const char* kOutOfMemory = "nedostatek paměti";
// The reading process: the system's message.
inline constexpr const char* kCannotStartReading = "nelze spustit čtení: %s";
// Seconds of the limit.
inline constexpr const char* kReadingTimedOut = "čas vypršel (čtení souboru nebylo dokončeno do %s s)";
// The signal's number.
inline constexpr const char* kReadingKilled = "soubor je poškozený (čtení skončilo signálem %s)";
inline constexpr const char* kReadingFailed = "čtení souboru selhalo";

// Reasons of kRenderFailed.
inline constexpr const char* kUnsupportedSize = "nepodporovaná velikost obrázku %sx%s";
inline constexpr const char* kNothingToDraw = "objekt nemá žádné plochy";
inline constexpr const char* kExternalOnly64 = "externí prohlížeč kreslí jen obrázky 64x64";

// The external program: program, system message.
inline constexpr const char* kExternalNotStarted = "Nelze spustit externí prohlížeč %s: %s";
// program, object, what went wrong, the program's standard error.
inline constexpr const char* kExternalFailed = "Externí prohlížeč %s u objektu %s: %s: %s";
// What went wrong.
inline constexpr const char* kExternalTimedOutSeconds = "neskončil do %s s";
inline constexpr const char* kExternalTimedOutMilliseconds = "neskončil do %s ms";
inline constexpr const char* kExternalSignalled = "byl ukončen signálem %s";
inline constexpr const char* kExternalExitCode = "skončil s kódem %s";
inline constexpr const char* kExternalNoExtents = "nevypsal rozměry \"x y z\" (výstup: \"%s\")";
inline constexpr const char* kExternalPictureUnreadable = "obrázek nelze přečíst (%s)";
inline constexpr const char* kExternalNoPicture = "nevytvořil obrázek";
inline constexpr const char* kExternalNotBmp = "vytvořený obrázek není BMP";
inline constexpr const char* kExternalNoStderr = "(bez chybového výpisu)";

}  // namespace player::messages
