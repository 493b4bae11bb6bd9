#include "player/external_player.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"

extern char** environ;

namespace player {
namespace {

constexpr size_t kMaxCapture = 1 << 20;   // bytes kept of each output stream
constexpr size_t kMaxQuotedError = 2000;  // bytes of standard error quoted in a message

struct ProcessResult {
  bool timed_out = false;
  int status = 0;  // as waitpid reports it
  std::string out, err;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Starts argv[0] (found on PATH when it holds no '/') with standard input from /dev/null and
// collects both output streams until it ends or the time limit runs out, when it is killed.
// When it cannot be started, start_error holds the reason (an errno value).
ProcessResult RunProcess(const std::vector<std::string>& args, std::chrono::milliseconds limit, int& start_error) {
  start_error = 0;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    start_error = errno;
    return {};
  }
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    start_error = errno;
    return {};
  }
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  out_write.Close();
  err_write.Close();
  if (rc != 0) {
    start_error = rc;
    return {};
  }

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)) : 0;
  };
  bool out_open = true, err_open = true;
  char buf[4096];
  while ((out_open || err_open) && !result.timed_out) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out_read.get(), POLLIN, 0};
    if (err_open) fds[n++] = {err_read.get(), POLLIN, 0};
    const int ready = ::poll(fds, n, remaining_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.timed_out = true;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_out = fds[i].fd == out_read.get();
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      std::string& sink = is_out ? result.out : result.err;
      if (sink.size() < kMaxCapture) sink.append(buf, std::min(static_cast<size_t>(got), kMaxCapture - sink.size()));
    }
  }
  // Both streams are closed (or time is up): wait for the exit, killing the program at the limit.
  for (;;) {
    if (result.timed_out) ::kill(pid, SIGKILL);
    const pid_t w = ::waitpid(pid, &result.status, result.timed_out ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    if (w == 0 && remaining_ms() == 0) {
      result.timed_out = true;
      continue;
    }
    if (w == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result;
}

std::string Quoted(std::string text) {
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
  if (text.size() > kMaxQuotedError) text = text.substr(0, kMaxQuotedError) + "…";
  return text.empty() ? "(bez chybového výpisu)" : text;
}

// "x y z" from the last non-empty line of out; each a finite, non-negative number.
bool ParseExtents(const std::string& out, float v[3]) {
  size_t end = out.size();
  while (end > 0 && std::strchr(" \t\r\n", out[end - 1]) != nullptr) --end;
  const size_t begin = out.rfind('\n', end == 0 ? 0 : end - 1);
  const std::string line = out.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
  const char* p = line.data();
  const char* const stop = line.data() + line.size();
  for (int i = 0; i < 3; ++i) {
    while (p < stop && (*p == ' ' || *p == '\t')) ++p;
    if (p < stop && *p == '+') ++p;
    const auto [next, ec] = std::from_chars(p, stop, v[i]);
    if (ec != std::errc() || !std::isfinite(v[i]) || v[i] < 0) return false;
    p = next;
  }
  while (p < stop && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
  return p == stop;
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

}  // namespace

ExternalPlayer::ExternalPlayer(platform::FileSystem& fs, std::string program, std::chrono::milliseconds time_limit)
    : fs_(fs), program_(std::move(program)), time_limit_(time_limit) {}

void ExternalPlayer::LoadObjectFile(const std::string& path) {
  object_.clear();
  extents_.reset();
  if (!fs_.FileExists(path)) throw PlayerError(platform::Format("Nelze načíst objekt %s: %s", path, "soubor neexistuje"));
  object_ = path;
}

void ExternalPlayer::RenderToBitmap(int32_t, int16_t, int32_t width, int32_t height, const std::string& output_path) {
  if (object_.empty()) throw PlayerError("Není načten žádný objekt");
  if (width != 64 || height != 64)
    throw PlayerError(platform::Format("Nelze vykreslit objekt %s: externí prohlížeč kreslí jen obrázky 64x64", object_));
  extents_ = Run(output_path, true);
}

void ExternalPlayer::GetObjectExtents(int16_t, float& x, float& y, float& z) {
  if (object_.empty()) throw PlayerError("Není načten žádný objekt");
  if (!extents_)
    extents_ = Run(TempDir() + "/updb-player-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_) + ".bmp", false);
  x = extents_->x;
  y = extents_->y;
  z = extents_->z;
}

ExternalPlayer::Extents ExternalPlayer::Run(const std::string& output_path, bool keep_picture) {
  // The picture is drawn under a temporary name beside its final place and moved there at the end.
  std::string stem = output_path;
  if (stem.size() >= 4 && platform::EqualsIgnoreAsciiCase(stem.substr(stem.size() - 4), ".bmp"))
    stem.resize(stem.size() - 4);
  const std::string temp = stem + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_) + ".bmp";
  auto remove_temp = [&] {
    try {
      if (fs_.FileExists(temp)) fs_.DeleteFile(temp);
    } catch (const std::exception&) {
      // a leftover temporary file is harmless; the failure being reported matters more
    }
  };

  int start_error = 0;
  const ProcessResult r = RunProcess({program_, object_, temp}, time_limit_, start_error);
  if (start_error != 0) {
    remove_temp();
    throw PlayerError(platform::Format("Nelze spustit externí prohlížeč %s: %s", program_, std::strerror(start_error)));
  }
  auto fail = [&](const std::string& what) {
    remove_temp();
    throw PlayerError(platform::Format("Externí prohlížeč %s u objektu %s: %s: %s", program_, object_, what, Quoted(r.err)));
  };
  if (r.timed_out)
    fail(time_limit_.count() % 1000 == 0 ? platform::Format("neskončil do %s s", std::to_string(time_limit_.count() / 1000))
                                         : platform::Format("neskončil do %s ms", std::to_string(time_limit_.count())));
  if (WIFSIGNALED(r.status)) fail(platform::Format("byl ukončen signálem %s", std::to_string(WTERMSIG(r.status))));
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
    fail(platform::Format("skončil s kódem %s", std::to_string(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1)));
  float v[3];
  if (!ParseExtents(r.out, v)) fail(platform::Format("nevypsal rozměry \"x y z\" (výstup: \"%s\")", Quoted(r.out)));

  std::string picture;
  try {
    if (fs_.FileExists(temp)) picture = fs_.ReadFile(temp);
  } catch (const std::exception& e) {
    fail(platform::Format("obrázek nelze přečíst (%s)", e.what()));
  }
  if (picture.empty()) fail("nevytvořil obrázek");
  if (picture.size() < 54 || picture.compare(0, 2, "BM") != 0) fail("vytvořený obrázek není BMP");
  if (keep_picture) {
    try {
      fs_.WriteFile(output_path, picture);
    } catch (const std::exception& e) {
      remove_temp();
      throw PlayerError(platform::Format("Nelze zapsat náhled %s: %s", output_path, e.what()));
    }
  }
  remove_temp();
  return {v[0], v[1], v[2]};
}

}  // namespace player
