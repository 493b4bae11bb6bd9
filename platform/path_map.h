// Translates paths written for Windows (in the catalogue application's settings file, on the
// command line, in the main window) into host paths.
//
// A path is in Windows form when it holds '\', starts with a drive letter and colon, or starts
// with "\\". Translation turns every '\' into '/', replaces a drive letter by that drive's host
// folder and a "\\server\share" prefix by the folder a mapping names for it. A path on a drive
// or share that nothing maps keeps its drive letter or "//server/share" with '/' separators: it
// names nothing on the host, so the checks that use it report it in a form the user recognises.
// Host paths pass through unchanged.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PathMapper {
 public:
  struct Share {
    std::string server, share, host;  // server and share compared ignoring case
  };

  PathMapper() = default;
  // drives: upper-case letter -> host folder.
  explicit PathMapper(std::map<char, std::string> drives, std::vector<Share> shares = {})
      : drives_(std::move(drives)), shares_(std::move(shares)) {}

  // The map of UPDATE_DATABASE_DRIVES when it is set and not empty; else the Wine prefix that
  // holds app_dir (the tool's own folder); else an empty map.
  static PathMapper FromEnvironment(const std::string& app_dir);
  // "C:=/mnt/c;D:=/srv/d;\\srv\share=/mnt/share". Blanks around items are ignored, malformed
  // items skipped.
  static PathMapper FromDriveList(std::string_view list);
  // The prefix around dir: the nearest ancestor named drive_c (letter case ignored) whose parent
  // holds dosdevices/; its drive links "x:" and its "unc/server/share" links. nullopt when dir
  // lies in no prefix.
  static std::optional<PathMapper> FromWinePrefix(const std::string& dir);

  static bool IsWindowsForm(std::string_view path);
  std::string ToHost(std::string_view path) const;
  // For a path ToHost gave: true when it still starts with a drive letter and colon or with
  // "//server", that is, it lies on a drive or share that nothing maps (and so nowhere here).
  static bool OnUnmappedDrive(std::string_view host_path);
  // For a path ToHost gave: what the user can set so that its drive or share maps, in Czech
  // ("jednotku D: nic nemapuje: nastavte ..."); empty when the path is on none that nothing maps.
  static std::string UnmappedDriveHint(std::string_view host_path);

  const std::map<char, std::string>& drives() const { return drives_; }

 private:
  std::map<char, std::string> drives_;
  std::vector<Share> shares_;
};

// The folder of the running executable, ending with '/'; empty when it cannot be told.
std::string ExecutableDir();

}  // namespace platform
