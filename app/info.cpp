/*
 * Answers the command lines that ask only for help or the version, before any database path or
 * window comes into play. The caller hands over the counted arguments and a stream; a match is
 * written there and yields an exit code, while everything else yields nullopt and the caller goes
 * on to the normal start. The help is one constant with the version joined in at compile time,
 * converted to the locale's character set only when it is printed.
 */
#include "app/info.h"

#include "ui/exit_codes.h"
#include "platform/text.h"

namespace app {
namespace {

// UPDB_VERSION has to be a string literal, because it is joined to its neighbours by literal
// concatenation. The text repeats rules that live in other code, such as the order of the five job
// arguments, the operation codes and the exit codes, and nothing ties them together at build time,
// so a change there needs one here too.
constexpr char kHelp[] =
    "Update databáze " UPDB_VERSION ": aktualizuje katalog aplikace VELORIN z dodané databáze.\n"
    "\n"
    "Použití:\n"
    "  UpdateDatabase                   hlavní okno (výběr databáze a výrobce)\n"
    "  UpdateDatabase NOVA_DB APLIKACE TABULKA VYROBCE OPERACE\n"
    "                                   dávková úloha (v okně průběhu, bez displeje\n"
    "                                   v terminálu)\n"
    "  UpdateDatabase --undo APLIKACE   vrátí poslední zálohovaný běh katalogu\n"
    "  UpdateDatabase --backups APLIKACE\n"
    "                                   vypíše zálohy katalogu (čas, režim, výrobce,\n"
    "                                   záznamy, soubory, velikost, stav)\n"
    "  UpdateDatabase --help | -h | --version | -V\n"
    "\n"
    "Argumenty dávkové úlohy (prázdné argumenty se nepočítají):\n"
    "  1 NOVA_DB    dodaná (nová) databáze .mdb\n"
    "  2 APLIKACE   spustitelný soubor aplikace, .../VELORIN.exe; jeho složka\n"
    "               obsahuje VELORIN/VELORIN.ini\n"
    "  3 TABULKA    zpracovávaná tabulka katalogu\n"
    "  4 VYROBCE    výrobce, jehož záznamy se zpracují\n"
    "  5 OPERACE    n = nový výrobce, u = update výrobce (smaže jeho staré záznamy\n"
    "               a náhledy); jiná hodnota se provede jako n\n"
    "Cesty lze zadat i ve tvaru Windows (C:\\...\\VELORIN.exe).\n"
    "\n"
    "Proměnné prostředí:\n"
    "  UPDATE_DATABASE_DRIVES     mapa jednotek pro cesty Windows (C:=/mnt/c;D:=/srv)\n"
    "  UPDATE_DATABASE_HEADLESS   ano: dávková úloha bez oken i s displejem\n"
    "  UPDATE_DATABASE_ERROR_LOG  soubor, do kterého se bez dotazu uloží výpis chyb\n"
    "  UPDATE_DATABASE_PLAYER     vnější program pro formáty objektů, které vestavěný\n"
    "                             přehrávač nečte\n"
    "  UPDATE_DATABASE_JOBS       N: nejvýše N objektů najednou (bez něj počet\n"
    "                             procesorů)\n"
    "  UPDATE_DATABASE_DRY_RUN    ano: zkušební běh; projde vše jako skutečný běh,\n"
    "                             ale nic nezmění\n"
    "  UPDATE_DATABASE_REPORT     soubor pro zprávu JSON o tom, co běh udělal (nebo\n"
    "                             by udělal); s příponou .html stránka s náhledy\n"
    "  UPDATE_DATABASE_BACKUP     složka záloh; bez ní $XDG_STATE_HOME/updatedatabase\n"
    "                             /backups/ (~/.local/state/...), off: bez zálohy.\n"
    "                             Před změnou se uloží kopie databáze a mazané či\n"
    "                             nahrazované soubory bitmap (zabírají místo, dokud\n"
    "                             se záloha uchovává: pět posledních na katalog,\n"
    "                             velikost ukáže --backups); --undo APLIKACE pak\n"
    "                             běh vrátí\n"
    "Ano je 1, true, yes nebo on; ne je 0, false, no, off nebo prázdná hodnota;\n"
    "jiná hodnota program zastaví.\n"
    "Bez displeje (DISPLAY, WAYLAND_DISPLAY), s displejem, který nelze otevřít,\n"
    "nebo s platformou Qt offscreen či minimal běží dávková úloha bez oken.\n"
    "\n"
    "Návratové kódy:\n"
    "  0  úloha skončila bez chybových řádků\n"
    "  1  program se nepodařilo spustit (např. hlavní okno bez displeje)\n"
    "  2  chybný příkazový řádek nebo neplatné vstupy (zpráva na stderr);\n"
    "     --undo odmítnuto, nic nezměněno\n"
    "  3  úloha skončila chybou při přípravě nebo neošetřenou chybou\n"
    "  4  úloha doběhla s chybovými řádky\n"
    "  129, 130, 143  úlohu ukončil SIGHUP, SIGINT, SIGTERM (na hranici záznamů;\n"
    "                 hotové změny jsou uloženy, další signál ukončí program ihned)\n"
    "\n"
    "Podrobnosti: man UpdateDatabase\n";

}  // namespace

const char* Version() { return UPDB_VERSION; }

// The comparison is exact and case-sensitive: "--HELP" gives nullopt, and RunUpdateDatabase then
// refuses it as an unknown option.
std::optional<int> AnswerInfoArguments(const std::vector<std::string>& args, std::ostream& out) {
  // The count is tested first because args may be empty, and args[0] would then be out of range.
  // It also turns away "--help x", which has two arguments.
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help" || args[0] == "-h") {
    // The constant holds Czech letters, so it must pass through the conversion to be readable in a
    // terminal that does not use UTF-8.
    out << platform::Utf8ToLocaleCharset(kHelp);
  } else if (args[0] == "--version" || args[0] == "-V") {
    out << "UpdateDatabase " << UPDB_VERSION << '\n';
  } else {
    return std::nullopt;
  }
  out.flush();
  // The caller tests whether the optional holds a value, not the number in it, so a code of 0
  // still ends the program here.
  return ui::kExitOk;
}

}  // namespace app
