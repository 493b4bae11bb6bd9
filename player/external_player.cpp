/*
 * Runs an outside program for each picture and turns its exit status, printed extents and BMP file
 * into a Preview or an error text. Run starts the program on a temporary picture path, waits for
 * it within the time limit and passes the result to ExternalOutcome, which checks it and cleans
 * up. LoadObjectFile must come first; it only records the path, and extents_ then saves
 * GetObjectExtents a second run after a drawing.
 */
#include "player/external_player.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "player/player_messages.h"
#include "player/preview_pool.h"

namespace player {
namespace {

constexpr size_t kMaxQuotedError = 2000;  // bytes of standard error quoted in a message

// Trims trailing white space before measuring the length, so blank lines use up none of the limit.
// strchr also matches the terminating NUL, so trailing NUL bytes go as well.
std::string Quoted(std::string text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
  if (text.size() > kMaxQuotedError) text = text.substr(0, kMaxQuotedError) + "…";
  return text.empty() ? messages::kExternalNoStderr : text;
}

// "x y z" from the last non-empty line of out; each a finite, non-negative number.
bool ParseExtents(const std::string& out, float v[3]) {
  size_t end = out.size();
  while (end > 0 && std::strchr(" \t\r\n", out[end - 1]) != nullptr) --end;
  // For "done\n10 20.5 3\n", end is 14 and the search back from 13 finds the newline at 4, so the
  // line is "10 20.5 3". Blank output has no number to read and fails below.
  const size_t begin = out.rfind('\n', end == 0 ? 0 : end - 1);
  const std::string line = out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
  const char* p = line.data();
  const char* const stop = line.data() + line.size();
  for (int i = 0; i < 3; ++i) {
    while (p < stop && (*p == ' ' || *p == '\t')) ++p;
    // from_chars takes neither leading blanks nor a plus sign, so both are skipped by hand. It
    // ignores the locale, which keeps '.' the decimal point.
    if (p < stop && *p == '+') ++p;
    const auto [next, ec] = std::from_chars(p, stop, v[i]);
    // from_chars accepts "inf" and "nan", hence the separate test for finite values.
    if (ec != std::errc() || !std::isfinite(v[i]) || v[i] < 0) return false;
    p = next;
  }
  while (p < stop && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
  // Anything left after the third number, such as a unit in "1 2 3 mm", refuses the line.
  return p == stop;
}

}  // namespace

// The checks run from the process to its output to its picture, and the first that fails words the
// error. Each failure goes through the fail lambda, which removes the picture and empties bmp, so
// a result with an error never carries a picture.
Preview ExternalOutcome(platform::FileSystem& fs, const std::string& program, const std::string& object,
                        const platform::ChildResult& r, const std::string& picture_path, std::chrono::milliseconds limit,
                        bool keep_picture) {
  auto remove_picture = [&] {
    try {
      if (fs.FileExists(picture_path)) fs.DeleteFile(picture_path);
    } catch (const std::exception&) {
      // a leftover temporary file is harmless; the failure being reported matters more
    }
  };
  Preview p;
  auto fail = [&](const std::string& what) {
    remove_picture();
    p.bmp.clear();
    p.error = platform::Format(messages::kExternalFailed, program, object, what, Quoted(r.err));
    return p;
  };
  // Tested before the status, so an overrun is reported as one however the process ended. A limit
  // of 2000 ms is worded as 2 seconds, 1500 ms in milliseconds.
  if (r.timed_out)
    return fail(limit.count() % 1000 == 0
                    ? platform::Format(messages::kExternalTimedOutSeconds, std::to_string(limit.count() / 1000))
                    : platform::Format(messages::kExternalTimedOutMilliseconds, std::to_string(limit.count())));
  if (WIFSIGNALED(r.status)) return fail(platform::Format(messages::kExternalSignalled, std::to_string(WTERMSIG(r.status))));
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
    return fail(platform::Format(messages::kExternalExitCode,
                                 std::to_string(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1)));
  float v[3];
  if (!ParseExtents(r.out, v)) return fail(platform::Format(messages::kExternalNoExtents, Quoted(r.out)));
  try {
    if (fs.FileExists(picture_path)) p.bmp = fs.ReadFile(picture_path);
  } catch (const std::exception& e) {
    return fail(platform::Format(messages::kExternalPictureUnreadable, std::string(e.what())));
  }
  if (p.bmp.empty()) return fail(messages::kExternalNoPicture);
  // 54 bytes are the two BMP headers, 14 and 40; the dimensions and pixels are not checked.
  if (p.bmp.size() < 54 || p.bmp.compare(0, 2, "BM") != 0) return fail(messages::kExternalNotBmp);
  if (keep_picture) {
    // The caller gets the path instead of the bytes and has the file to deal with from here on.
    p.picture = picture_path;
    p.bmp.clear();
  } else {
    remove_picture();
  }
  p.x = v[0];
  p.y = v[1];
  p.z = v[2];
  return p;
}

std::string ExternalNotStarted(const std::string& program, int error) {
  return platform::Format(messages::kExternalNotStarted, program, std::string(std::strerror(error)));
}

ExternalPlayer::ExternalPlayer(platform::FileSystem& fs, std::string program, std::chrono::milliseconds time_limit)
    : fs_(fs), program_(std::move(program)), time_limit_(time_limit) {}

void ExternalPlayer::LoadObjectFile(const std::string& path) {
  // Both are dropped before the check, so a missing file leaves no object and the previous one's
  // extents cannot be reported for it.
  object_.clear();
  extents_.reset();
  if (!fs_.FileExists(path)) throw PlayerError(platform::Format(messages::kLoadFailed, path, messages::kFileMissing));
  object_ = path;
}

void ExternalPlayer::RenderToBitmap(int32_t, int16_t, int32_t width, int32_t height, const std::string& output_path) {
  if (object_.empty()) throw PlayerError(messages::kNoObject);
  if (width != 64 || height != 64)
    throw PlayerError(platform::Format(messages::kRenderFailed, object_, messages::kExternalOnly64));
  // Every call runs the program again; the extents are kept for GetObjectExtents.
  extents_ = Run(output_path, true);
}

void ExternalPlayer::GetObjectExtents(int16_t, float& x, float& y, float& z) {
  if (object_.empty()) throw PlayerError(messages::kNoObject);
  // Nothing is written at this name itself: Run derives its own from it, so
  // "updb-player-123-1.bmp" becomes "updb-player-123-1.part-123-2.bmp", and that file is removed
  // after the run.
  if (!extents_)
    extents_ = Run(platform::SystemTemporaryFolder() + "/updb-player-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_) + ".bmp", false);
  x = extents_->x;
  y = extents_->y;
  z = extents_->z;
}

std::unique_ptr<PreviewPool> ExternalPlayer::MakePool(unsigned workers, const std::string& picture_dir) {
  return PreviewPool::External(
      fs_, program_, {.workers = workers, .time_limit = time_limit_, .memory_limit = 0, .picture_dir = picture_dir});
}

ExternalPlayer::Extents ExternalPlayer::Run(const std::string& output_path, bool keep_picture) {
  // The picture is drawn under a temporary name beside its final place and moved there at the end.
  std::string stem = output_path;
  // "a.BMP" gives the stem "a", so the temporary name does not carry the extension twice; any
  // other ending stays in the stem.
  if (stem.size() >= 4 && platform::EqualsIgnoreAsciiCase(stem.substr(stem.size() - 4), ".bmp"))
    stem.resize(stem.size() - 4);
  const std::string temp = stem + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_) + ".bmp";
  std::unique_ptr<platform::ChildProcess> child;
  try {
    child = platform::ChildProcess::Spawn({program_, object_, temp});
  } catch (const std::system_error& e) {
    // A failed clean-up is swallowed here so that it cannot replace the error about starting the
    // program.
    try {
      if (fs_.FileExists(temp)) fs_.DeleteFile(temp);
    } catch (const std::exception&) {
    }
    throw PlayerError(ExternalNotStarted(program_, e.code().value()));
  }
  const platform::ChildResult r =
      platform::CollectChild(*child, platform::ChildProcess::Clock::now() + time_limit_, kExternalOutputLimit);
  // Called without its own keep_picture, so the bytes come back in p.bmp and the temporary file is
  // deleted; Run's keep_picture only decides whether those bytes are stored at output_path.
  const Preview p = ExternalOutcome(fs_, program_, object_, r, temp, time_limit_);
  // Thrown before StorePreview, so a failed run leaves an existing picture at output_path as it
  // was.
  if (!p.error.empty()) throw PlayerError(p.error);
  if (keep_picture) StorePreview(fs_, output_path, p.bmp);
  return {p.x, p.y, p.z};
}

}  // namespace player
