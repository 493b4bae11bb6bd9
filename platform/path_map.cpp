/*
 * Turns Windows-form paths into host paths by a table of drives and network shares.
 * FromEnvironment picks the table's source: an explicit list, read by FromDriveList, or a Wine
 * prefix, whose dosdevices links FromWinePrefix reads. ToHost then looks each path up in it. A
 * path whose drive or share is not in the table comes back with '/' separators but its drive or
 * "//server" start intact, and it is by that start that OnUnmappedDrive and UnmappedDriveHint
 * recognise it afterwards.
 */
#include "platform/path_map.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A host folder without its trailing '/', so that a rest starting with '/' can follow; the
// root folder becomes the empty text.
std::string FolderBase(std::string host) {
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

// Exactly one '/' joins the two, whether or not host ends with one: "/mnt/d/" and "/a" give
// "/mnt/d/a", and host "/" with "/a" gives "/a". An empty rest gives the folder with a trailing
// '/', so a bare "D:" on host "/" still yields "/".
std::string JoinRest(const std::string& host, const std::string& rest) {
  std::string base = FolderBase(host);
  if (rest.empty()) return base + "/";
  if (rest[0] == '/') return base + rest;
  return base + "/" + rest;
}

// "//server/share/rest" (separators already '/') -> server, share, rest ("/rest" or "").
bool SplitUnc(const std::string& p, std::string& server, std::string& share, std::string& rest) {
  // "//srv/data/a/b" gives "srv", "data" and "/a/b". An empty server ("///x") or an empty share
  // ("//srv/") is refused; in the second case server has already been set, so the outputs count
  // only on true.
  if (p.size() < 3 || p[0] != '/' || p[1] != '/') return false;
  size_t s1 = p.find('/', 2);
  if (s1 == std::string::npos || s1 == 2) return false;
  size_t s2 = p.find('/', s1 + 1);
  server = p.substr(2, s1 - 2);
  share = p.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
  rest = s2 == std::string::npos ? "" : p.substr(s2);
  return !share.empty();
}

std::string LinkTarget(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  // Not a link: a real folder standing in its place serves as its own target, anything else gives
  // the empty text, which callers skip.
  if (ec) return fs::is_directory(link, ec) ? link.string() : std::string();
  // A link's relative target counts from the folder holding the link: "../drive_c" in
  // "/w/dosdevices" becomes "/w/drive_c".
  if (target.is_relative()) target = link.parent_path() / target;
  std::string out = target.lexically_normal().string();
  return out.size() > 1 ? FolderBase(out) : out;
}

}  // namespace

bool PathMapper::IsWindowsForm(std::string_view path) {
  // One backslash anywhere is enough, so a relative "a\b" counts as well.
  if (path.find('\\') != std::string_view::npos) return true;
  return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
}

bool PathMapper::OnUnmappedDrive(std::string_view host_path) {
  if (host_path.size() >= 2 && IsDriveLetter(host_path[0]) && host_path[1] == ':') return true;
  // Three leading '/'s name no server, so such a path is left to the host.
  return host_path.size() >= 3 && host_path[0] == '/' && host_path[1] == '/' && host_path[2] != '/';
}

std::string PathMapper::UnmappedDriveHint(std::string_view host_path) {
  if (!OnUnmappedDrive(host_path)) return {};
  if (host_path[1] == ':') {
    // The braces make a text of these two characters, "D:" for 'd'; parentheses would ask for a
    // repeat count.
    const std::string drive{Upper(host_path[0]), ':'};
    const std::string folder = "/mnt/" + std::string(1, static_cast<char>(std::tolower(host_path[0])));
    return "jednotku " + drive + " nic nemapuje: nastavte UPDATE_DATABASE_DRIVES (např. " + drive + "=" + folder +
           ") nebo WINEPREFIX (prefix Wine, jehož dosdevices/ ji má)";
  }
  std::string server, share, rest;
  // The placeholder names stay in the message when the path has a server but no share to quote.
  std::string unc = "\\\\server\\share";
  if (SplitUnc(std::string(host_path), server, share, rest)) unc = "\\\\" + server + "\\" + share;
  return "sdílenou složku " + unc + " nic nemapuje: nastavte UPDATE_DATABASE_DRIVES (např. " + unc +
         "=/mnt/" + (share.empty() ? "share" : share) + ") nebo WINEPREFIX (prefix Wine, jehož dosdevices/unc/ ji má)";
}

std::string PathMapper::ToHost(std::string_view path) const {
  if (!IsWindowsForm(path)) return std::string(path);
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string server, share, rest;
  if (SplitUnc(p, server, share, rest)) {
    for (const Share& s : shares_) {
      // Shares are tried in table order and the first match wins.
      if (NameEquals(s.server, server) && NameEquals(s.share, share)) return JoinRest(s.host, rest);
    }
    return p;
  }
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == ':') {
    // Keys are stored in upper case, so "d:\a\b.mdb" finds 'D' and, with D on "/mnt/d", becomes
    // "/mnt/d/a/b.mdb".
    auto it = drives_.find(Upper(p[0]));
    if (it == drives_.end()) return p;
    return JoinRest(it->second, p.substr(2));
  }
  return p;
}

// Reads items such as "D:=/mnt/d;\\srv\data=/srv/data", with spaces allowed around each part. An
// item without '=', with an empty value or with a key that is neither a drive nor a share is
// passed over without an error.
PathMapper PathMapper::FromDriveList(std::string_view list) {
  std::map<char, std::string> drives;
  std::vector<Share> shares;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(';', i);
    if (j == std::string_view::npos) j = list.size();
    std::string item = Trim(list.substr(i, j - i));
    i = j + 1;
    // The first '=' divides the item, so a host folder may contain another one.
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(std::string_view(item).substr(0, eq));
    std::string value = Trim(std::string_view(item).substr(eq + 1));
    if (value.empty()) continue;
    if (key.size() == 2 && IsDriveLetter(key[0]) && key[1] == ':') {
      // emplace keeps an existing key: of two items for one drive, the earlier counts.
      drives.emplace(Upper(key[0]), value);
      continue;
    }
    for (char& c : key) {
      if (c == '\\') c = '/';
    }
    std::string server, share, rest;
    // A key must name the share itself; one that goes on below it, even by a final '/', is not
    // taken.
    if (SplitUnc(key, server, share, rest) && rest.empty()) shares.push_back({server, share, value});
  }
  return PathMapper(std::move(drives), std::move(shares));
}

// Climbs from dir to a folder called drive_c with a dosdevices folder beside it, so
// "/w/drive_c/app/" finds "/w/dosdevices". Gives nullopt when dir is empty or no such folder lies
// on the way up.
std::optional<PathMapper> PathMapper::FromWinePrefix(const std::string& dir) {
  if (dir.empty()) return std::nullopt;
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(dir), ec).lexically_normal();
  if (ec) return std::nullopt;
  // A trailing '/' leaves an empty last component, which is dropped so that the climb starts at a
  // real name.
  if (!p.has_filename()) p = p.parent_path();
  for (fs::path cur = p; !cur.empty(); cur = cur.parent_path()) {
    if (NameEquals(cur.filename().string(), "drive_c") && fs::is_directory(cur.parent_path() / "dosdevices", ec)) {
      fs::path devices = cur.parent_path() / "dosdevices";
      std::map<char, std::string> drives;
      std::vector<Share> shares;
      for (const auto& e : fs::directory_iterator(devices, ec)) {
        std::string name = e.path().filename().string();
        // Only names like "c:" are drives; the unc folder and other device entries are not.
        if (name.size() != 2 || !IsDriveLetter(name[0]) || name[1] != ':') continue;
        std::string target = LinkTarget(e.path());
        if (!target.empty()) drives.emplace(Upper(name[0]), target);
      }
      // Comes after the links, so an existing c: link keeps its own target.
      drives.emplace('C', cur.string());  // a prefix without a c: link still has its drive_c
      // Laid out as unc/server/share. A prefix without a unc folder only sets ec, and the loop
      // runs zero times.
      for (const auto& srv : fs::directory_iterator(devices / "unc", ec)) {
        std::error_code ec2;
        for (const auto& sh : fs::directory_iterator(srv.path(), ec2)) {
          std::string target = LinkTarget(sh.path());
          if (!target.empty()) {
            shares.push_back({srv.path().filename().string(), sh.path().filename().string(), target});
          }
        }
      }
      return PathMapper(std::move(drives), std::move(shares));
    }
    // The root is its own parent, so the climb would never end without this.
    if (cur == cur.parent_path()) break;
  }
  return std::nullopt;
}

PathMapper PathMapper::FromEnvironment(const std::string& app_dir) {
  // A non-empty list settles the matter even when none of its items can be used; no prefix is then
  // looked for.
  if (const char* list = std::getenv("UPDATE_DATABASE_DRIVES"); list && *list) return FromDriveList(list);
  if (auto wine = FromWinePrefix(app_dir)) return *wine;
  // The prefix Wine itself would use: the packaged program never lies inside one.
  std::string prefix;
  // A set WINEPREFIX rules out the one under HOME, even if it turns out to hold no prefix.
  if (const char* named = std::getenv("WINEPREFIX"); named && *named) {
    prefix = named;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    prefix = std::string(home) + "/.wine";
  }
  if (!prefix.empty()) {
    // "/drive_c" is added because the climb looks for a component of that name and goes upwards
    // only.
    if (auto wine = FromWinePrefix(prefix + "/drive_c")) return *wine;
  }
  return PathMapper();
}

// The folder of the running program with a trailing '/', taken from Linux's /proc; empty when the
// link cannot be read, which FromWinePrefix takes as no prefix.
std::string ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  std::string dir = exe.parent_path().string();
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

}  // namespace platform
