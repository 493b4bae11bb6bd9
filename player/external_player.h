// A player that hands every object to an outside program, for object formats no library reads
// (a catalogue's own proprietary files).
//
// The program is started without a shell, once per picture, as
//     PROGRAM OBJECT_FILE PICTURE.bmp
// It must write a 64 x 64 BMP at PICTURE.bmp, print the extents "x y z" (three numbers, '.' as
// the decimal point) as the last line of its standard output, and exit with status 0. The picture
// path it gets is a temporary name beside the preview, ending in ".bmp"; only a complete run moves
// the picture into place, so a failing program never leaves a half-written preview.
//
// A program that cannot be started, exits with another status, is killed, runs longer than the
// time limit, writes no BMP or prints no readable extents makes the call throw PlayerError; the
// message names the program, the object and the reason, with the program's standard error.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "player/object_player.h"

namespace platform {
struct ChildResult;
}

namespace player {

class ExternalPlayer : public ObjectPlayer {
 public:
  ExternalPlayer(platform::FileSystem& fs, std::string program,
                 std::chrono::milliseconds time_limit = std::chrono::seconds(120));

  void LoadObjectFile(const std::string& path) override;
  // Only 64 x 64 pictures: the program draws no other size.
  void RenderToBitmap(int32_t kind, int16_t options, int32_t width, int32_t height,
                      const std::string& output_path) override;
  // The extents the program printed when it drew the current object; when it has not drawn it
  // yet, the program is run once with a throw-away picture.
  void GetObjectExtents(int16_t which, float& x, float& y, float& z) override;
  // The program run for up to `workers` objects at once.
  std::unique_ptr<PreviewPool> MakePool(unsigned workers, const std::string& picture_dir) override;

 private:
  struct Extents {
    float x, y, z;
  };
  // Runs the program for the current object with the picture at output_path (moved into place
  // only on success) and returns the extents it printed.
  Extents Run(const std::string& output_path, bool keep_picture);

  platform::FileSystem& fs_;
  std::string program_;
  std::chrono::milliseconds time_limit_;
  std::string object_;
  std::optional<Extents> extents_;
  unsigned serial_ = 0;
};

struct Preview;

// Bytes kept of each of the program's output streams.
inline constexpr size_t kExternalOutputLimit = 1 << 20;

// What one run of the program for object made: the picture it drew at picture_path and the extents
// it printed, or the failure, worded as above. The picture is read and removed, or with
// keep_picture, checked and left where it is (Preview::picture); after a failure it is removed.
Preview ExternalOutcome(platform::FileSystem& fs, const std::string& program, const std::string& object,
                        const platform::ChildResult& result, const std::string& picture_path,
                        std::chrono::milliseconds limit, bool keep_picture = false);
// The failure of a program that could not be started (error: an errno value).
std::string ExternalNotStarted(const std::string& program, int error);

}  // namespace player
