#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/console_prompt.h"
#include "ui/console_sink.h"
#include "ui/timed_prompt.h"

namespace ui {
namespace {

// What an update-mode run tells its window: removal of two rows, import of three, the folders.
void ReportRun(engine::ProgressSink& sink) {
  sink.SetBusyCursor(true);
  sink.SetStatusText("Probíhá update tabulky Zidle");
  sink.ResetProgress(2);
  for (const char* name : {"Model 1", "Židle Á"}) {
    sink.SetDescriptionText(name);
    sink.StepProgress();
    sink.RepaintPanel();
  }
  // This text comes after the count is full (2/2). The plain output gives it a line of its own,
  // unlike the row names set before each step.
  sink.SetDescriptionText("Zpracování adresářů...");
  sink.RepaintPanel();
  sink.SetStatusText("Probíhá update katalogu VELORIN");
  sink.ResetProgress(3);
  // The third name is too long for a 60-column bar, and its accented letters make its byte count
  // differ from its character count.
  for (const char* name : {"Model 1", "Židle Á", "Stůl s velmi dlouhým názvem, který se nevejde na řádek"}) {
    sink.SetDescriptionText(name);
    sink.StepProgress();
    sink.RepaintPanel();
  }
  sink.SetDescriptionText("Zpracování adresářů...");
  sink.RepaintPanel();
  sink.SetDescriptionText("");
  sink.ProcessMessages();
  sink.SetBusyCursor(false);
  sink.ArmCloseTimer();
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "Á" is C3 81: C3 counts and
// 81 does not, giving 1.
size_t Utf8Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ConsoleSinkTest, WithoutTerminalEachPhaseIsALineAndRowsAreNotListed) {
  std::ostringstream out;
  {
    // The inner scope ends the sink before the stream is read, so text written on destruction is
    // compared too.
    ConsoleSink sink(out, /*terminal=*/false);
    ReportRun(sink);
  }
  EXPECT_EQ(out.str(),
            "Probíhá update tabulky Zidle\n"
            "  2/2\n"
            "  Zpracování adresářů...\n"
            "Probíhá update katalogu VELORIN\n"
            "  3/3\n"
            "  Zpracování adresářů...\n");
}

TEST(ConsoleSinkTest, RunThatStopsBeforeItsLastRowStillEndsItsLine) {
  std::ostringstream out;
  {
    ConsoleSink sink(out, false);
    sink.SetStatusText("Probíhá update katalogu VELORIN");
    sink.ResetProgress(0);  // a producer without rows
    sink.SetStatusText("Probíhá update katalogu VELORIN");
    // One step of five leaves the phase short of its maximum, so only the end of the sink is left
    // to finish its line.
    sink.ResetProgress(5);
    sink.SetDescriptionText("Model 1");
    sink.StepProgress();
  }  // the run failed here; the sink goes with it
  EXPECT_EQ(out.str(),
            "Probíhá update katalogu VELORIN\n"
            "  0/0\n"
            "Probíhá update katalogu VELORIN\n"
            "  1/5\n");
}

TEST(ConsoleSinkTest, OnATerminalTheBarIsRedrawnInPlaceWithinTheWidth) {
  std::ostringstream out;
  {
    ConsoleSink sink(out, /*terminal=*/true, /*width=*/60);
    ReportRun(sink);
  }
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("Probíhá update tabulky Zidle\n", 0), 0u);
  EXPECT_NE(text.find("\r  [###############...............]  50 % 1/2 Model 1\x1b[K"), std::string::npos);
  EXPECT_NE(text.find("] 100 % 3/3"), std::string::npos);
  EXPECT_NE(text.find("\nProbíhá update katalogu VELORIN\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // Every drawn state fits the terminal's width, the long Czech name cut by characters.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream states(line);
    std::string state;
    while (std::getline(states, state, '\r')) {
      const size_t esc = state.find("\x1b[K");
      if (esc != std::string::npos) state.erase(esc);
      EXPECT_LT(Utf8Chars(state), 60u) << state;
    }
  }
  EXPECT_NE(text.find("] 100 % 3/3 Stůl s velmi"), std::string::npos);
}

// Rows faster than the redraw interval: the bar's first state and each phase's last are drawn,
// and the state a message interrupts; the ones between wait.
TEST(ConsoleSinkTest, OnATerminalStatesWithinTheRedrawIntervalWaitForTheNext) {
  std::ostringstream out;
  {
    ConsoleSink sink(out, /*terminal=*/true, /*width=*/80, std::chrono::hours(1));
    ReportRun(sink);
  }
  EXPECT_EQ(out.str(),
            "Probíhá update tabulky Zidle\n"
            "\r  [..............................]   0 % 0/2\x1b[K"
            "\r  [##############################] 100 % 2/2 Židle Á\x1b[K\n"
            "  Zpracování adresářů...\n"
            "Probíhá update katalogu VELORIN\n"
            "\r  [..............................]   0 % 0/3\x1b[K"
            "\r  [##############################] 100 % 3/3 Stůl s velmi dlouhým názvem, který\x1b[K\n"
            "  Zpracování adresářů...\n");

  std::ostringstream interrupted;
  ConsoleSink sink(interrupted, /*terminal=*/true, /*width=*/80, std::chrono::hours(1));
  ConsolePrompt prompt(interrupted, {}, &sink);
  sink.ResetProgress(4);
  sink.SetDescriptionText("Model 1");
  sink.StepProgress();
  prompt.ShowMessage("Nelze otevřít tabulku Zidle: x");
  EXPECT_EQ(interrupted.str(),
            "\r  [..............................]   0 % 0/4\x1b[K"
            "\r  [#######.......................]  25 % 1/4 Model 1\x1b[K\n"
            "Nelze otevřít tabulku Zidle: x\n");
}

// The time left comes from the pace so far, and only once the phase has run a few seconds; the
// clock is the test's, so the figures are exact.
TEST(ConsoleSinkTest, OnATerminalTheBarTellsTheTimeLeftOnceThePhaseHasRunAWhile) {
  using namespace std::chrono_literals;
  std::chrono::steady_clock::time_point now{};
  std::ostringstream out;
  ConsoleSink sink(out, /*terminal=*/true, /*width=*/80, std::chrono::steady_clock::duration::zero(),
                   [&] { return now; });
  const auto drawn = [&] {
    const std::string text = out.str();
    const size_t from = text.rfind('\r');
    return text.substr(from + 1, text.rfind("\x1b[K") - from - 1);
  };
  struct Step {
    std::chrono::milliseconds after;  // since the bar started
    int rows;                         // steps so far
    const char* bar;
  } steps[] = {
      {1s, 1, "  [..............................]   0 % 1/200"},
      {2900ms, 10, "  [#.............................]   5 % 10/200"},  // too early to tell
      {3s, 10, "  [#.............................]   5 % 10/200 zbývá 0:57"},
      {100s, 100, "  [###############...............]  50 % 100/200 zbývá 1:40"},
      {7201s, 199, "  [#############################.]  99 % 199/200 zbývá 0:37"},
      {40001s, 200, "  [##############################] 100 % 200/200"},  // done: nothing left
  };
  sink.ResetProgress(200);
  const auto start = now;
  int rows = 0;
  for (const Step& step : steps) {
    now = start + step.after;
    while (rows < step.rows) {
      sink.StepProgress();
      ++rows;
    }
    sink.SetDescriptionText("");
    EXPECT_EQ(drawn(), step.bar) << step.after.count() << " ms";
  }
  // A new phase starts its own clock; hours are written as such.
  sink.ResetProgress(4);
  now += 3h;
  sink.StepProgress();
  EXPECT_EQ(drawn(), "  [#######.......................]  25 % 1/4 zbývá 9:00:00");
}

TEST(ConsolePromptTest, MessagesArePrintedAndTheLogQuestionIsAnsweredNoAfterTheLines) {
  std::ostringstream out;
  std::vector<std::string> log = {"Při zpracování záznamu a došlo k chybě: x", "Nelze kopírovat soubor b.dir"};
  ConsolePrompt prompt(out, [&] { return log; });
  prompt.ShowMessage("Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje");
  // Asking is what pulls the log lines through the callback; they are printed ahead of the
  // question, and the printed "Ne" matches the false returned.
  EXPECT_FALSE(prompt.AskErrorYesNo("Při provádění došlo k chybám, chcete výpis uložit do souboru?"));
  EXPECT_EQ(prompt.ChooseSaveFile("ErrorLog.txt", "txt", "Textový soubor (*.txt)|*.txt"), std::nullopt);
  EXPECT_EQ(out.str(),
            "Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje\n"
            "Při zpracování záznamu a došlo k chybě: x\n"
            "Nelze kopírovat soubor b.dir\n"
            "Při provádění došlo k chybám, chcete výpis uložit do souboru? Ne\n");
}

TEST(ConsolePromptTest, AMessageDuringABarStartsOnALineOfItsOwn) {
  std::ostringstream out;
  ConsoleSink sink(out, /*terminal=*/true);
  // The log callback can be empty because this test never asks the question that reads it.
  ConsolePrompt prompt(out, {}, &sink);
  sink.ResetProgress(4);
  sink.StepProgress();
  prompt.ShowMessage("Nelze otevřít tabulku Zidle: x");
  EXPECT_NE(out.str().find("1/4\x1b[K\nNelze otevřít tabulku Zidle: x\n"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// What a user took to answer is counted apart, so that the summary's time is the run's: the
// answers go through unchanged, and only the asking calls count.
TEST(TimedPromptTest, CountsTheTimeAnswersTookAndPassesThemOn) {
  struct Slow : engine::Prompt {
    void ShowMessage(const std::string&) override { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }
    bool AskErrorYesNo(const std::string&) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      return true;
    }
    std::optional<std::string> ChooseSaveFile(const std::string&, const std::string&, const std::string&) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      return std::string("/log.txt");
    }
    void ShowNotice(const std::string& text) override { notices.push_back(text); }
    std::vector<std::string> notices;
  } slow;
  TimedPrompt timed(slow);
  EXPECT_EQ(timed.waited(), 0.0);
  timed.ShowMessage("m");
  EXPECT_TRUE(timed.AskErrorYesNo("q"));
  EXPECT_EQ(timed.ChooseSaveFile("ErrorLog.txt", "txt", "Textový soubor (*.txt)|*.txt"), "/log.txt");
  timed.ShowNotice("n");
  EXPECT_EQ(slow.notices, std::vector<std::string>{"n"});
  EXPECT_GE(timed.waited(), 0.36);  // the three waits, whatever else the machine did
}

}  // namespace
}  // namespace ui
