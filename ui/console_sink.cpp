/*
 * Shows progress as text: on a terminal one bar line is redrawn in place, elsewhere only a closing
 * "position/maximum" is printed for each bar. ResetProgress starts a bar, StepProgress moves it,
 * and Finish ends it. Finish must run before other text is written to the same stream, or the text
 * would land on the bar's line; the methods here that print text call it themselves.
 */
#include "ui/console_sink.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "platform/text.h"

namespace ui {
namespace {

// The number of characters of a UTF-8 text (its continuation bytes not counted).
size_t Utf8Length(const std::string& s) {
  // Counts the bytes that start a character, those not of the form 10xxxxxx: "zbývá" is 7 bytes
  // but 5 characters.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first n characters of a UTF-8 text.
std::string Utf8Prefix(const std::string& s, size_t n) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

// "0:42", "12:05", "1:02:03".
std::string TimeText(long long seconds) {
  // 3723 seconds give h 1, m 62 % 60 = 2 and s 3: "1:02:03".
  const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  char text[32];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
  }
  return text;
}

}  // namespace

ConsoleSink::ConsoleSink(std::ostream& out, bool terminal, int width, std::chrono::steady_clock::duration redraw,
                         Clock clock)
    : out_(out),
      terminal_(terminal),
      width_(std::max(width, 20)),
      redraw_(redraw),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::unique_ptr<ConsoleSink> ConsoleSink::ForStandardError() {
  const bool terminal = isatty(STDERR_FILENO) == 1;
  int width = 80;
  winsize ws{};
  // The width stays 80 when the output is no terminal or the terminal reports 0 columns.
  if (terminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
  return std::make_unique<ConsoleSink>(std::cerr, terminal, width, kRedraw);
}

ConsoleSink::~ConsoleSink() { Finish(); }

void ConsoleSink::Finish() {
  // A step held back by the redraw limit is drawn now, so the line left behind shows the true
  // position. The flags are cleared below, so a second call, as from the destructor, prints no
  // second line.
  if (terminal_ && pending_ && bar_active_) DrawBar(true);
  pending_ = false;
  if (terminal_) {
    if (bar_drawn_) out_ << '\n';
  } else if (bar_active_) {
    out_ << "  " << position_ << '/' << maximum_ << '\n';
  }
  bar_drawn_ = false;
  bar_active_ = false;
  out_.flush();
}

void ConsoleSink::SetStatusText(const std::string& text) {
  Finish();
  if (!text.empty()) out_ << platform::Utf8ToLocaleCharset(text) << '\n';
  out_.flush();
}

void ConsoleSink::SetDescriptionText(const std::string& text) {
  description_ = text;
  // With a bar running the text becomes part of its line; off a terminal it is only kept, not
  // printed.
  if (BarRunning()) {
    if (terminal_) DrawBar();
    return;
  }
  if (text.empty()) return;
  Finish();
  out_ << "  " << platform::Utf8ToLocaleCharset(text) << '\n';
  out_.flush();
}

void ConsoleSink::RepaintPanel() {}

void ConsoleSink::ResetProgress(int maximum) {
  Finish();
  bar_active_ = true;
  maximum_ = std::max(maximum, 0);
  position_ = 0;
  description_.clear();
  started_at_ = clock_();
  if (terminal_) DrawBar();
}

void ConsoleSink::StepProgress() {
  if (!bar_active_) return;
  // Extra steps stop at the maximum; beyond it DrawBar would compute a negative number of empty
  // cells.
  if (position_ < maximum_) ++position_;
  if (terminal_) DrawBar();
}

// Sets no timer, only ends the bar.
void ConsoleSink::ArmCloseTimer() { Finish(); }

void ConsoleSink::DrawBar(bool force) {
  // Thousands of rows a second would otherwise be thousands of lines for the terminal to show.
  const auto now = clock_();
  // The first drawing and the last step are never held back.
  if (!force && bar_drawn_ && position_ < maximum_ && now - drawn_at_ < redraw_) {
    pending_ = true;
    return;
  }
  pending_ = false;
  drawn_at_ = now;
  const int cells = 30;
  // Computed in long long, as position times 30 or 100 could overflow an int. 1 of 3 gives 10
  // cells and 33 %; a maximum of 0 shows a full bar instead of dividing by zero.
  const int filled = maximum_ > 0 ? static_cast<int>(static_cast<long long>(position_) * cells / maximum_) : cells;
  const long long percent = maximum_ > 0 ? static_cast<long long>(position_) * 100 / maximum_ : 100;
  char share[16];
  std::snprintf(share, sizeof share, "%3lld %%", percent);
  std::string line = "  [" + std::string(static_cast<size_t>(filled), '#') +
                     std::string(static_cast<size_t>(cells - filled), '.') + "] " + share + " " +
                     std::to_string(position_) + "/" + std::to_string(maximum_);
  // The rows left at the pace of the rows done, rounded up to a whole second.
  const auto elapsed = now - started_at_;
  if (position_ > 0 && position_ < maximum_ && elapsed >= kEstimateAfter) {
    const long long elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // With 10 of 40 rows done in 5500 ms, 16500 ms are left, shown as 0:17.
    const long long left_ms = elapsed_ms * (maximum_ - position_) / position_;
    line += " zbývá " + TimeText((left_ms + 999) / 1000);
  }
  if (!description_.empty()) line += " " + description_;
  // The last column stays free: a line that wrapped could not be overwritten by going back with
  // "\r".
  const size_t room = static_cast<size_t>(width_ - 1);
  if (Utf8Length(line) > room) line = Utf8Prefix(line, room);
  // "\r" back to the line's start, "\x1b[K" clears what a longer earlier line left.
  out_ << '\r' << platform::Utf8ToLocaleCharset(line) << "\x1b[K";
  out_.flush();
  bar_drawn_ = true;
}

}  // namespace ui
