/*
 * Chooses between a run without Qt and a run in windows, wires up the chosen one and turns its
 * result into an exit code. Both paths build a player, a sink and a prompt and hand them to an
 * UpdateRun, which does the work; in windows the progress form's timer starts that run inside a
 * local event loop. The objects are locals that refer to earlier ones, so their declaration order
 * also keeps them valid while they are torn down.
 */
#include "ui/modes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QEventLoop>

#include "catalogue_db/db_error.h"
#include "platform/text.h"
#include "player/object_player.h"
#include "ui/app_error.h"
#include "ui/console_prompt.h"
#include "ui/console_sink.h"
#include "ui/exit_codes.h"
#include "ui/main_form.h"
#include "ui/qt_prompt.h"
#include "ui/run_summary.h"
#include "ui/tee_prompt.h"
#include "ui/translations.h"

namespace ui {
namespace {

constexpr char kBatchForm[] = "UpdateDatabase NOVA_DATABAZE.mdb CESTA/VELORIN.exe TABULKA VYROBCE n|u";

const char* ProcessEnvironment(const char* name) { return std::getenv(name); }

// Takes UTF-8 text. The flush puts each line out at once, before whatever step follows.
void PrintLine(std::ostream& out, const std::string& text) {
  out << platform::Utf8ToLocaleCharset(text) << '\n';
  out.flush();
}

DisplayState DisplayOf(const ModeOptions& options) { return options.display ? options.display() : CheckDisplay(); }

// A name set in the options wins even when it is an empty string, because only its presence is
// tested; the environment is read only when none is set.
std::optional<std::string> LogFileOf(const ModeOptions& options) {
  return options.error_log_file ? options.error_log_file : ErrorLogFileFromEnvironment();
}

// The steady clock keeps the duration right when the system time is changed during a run.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The built-in factory holds engine by reference, so it must be called while the engine lives; the
// callers here use it at once.
TProgressForm::PlayerFactory PlayerFactoryOf(engine::UpdateEngine& engine, const ModeOptions& options) {
  if (options.make_player) return options.make_player;
  return [&engine] { return player::CreateObjectPlayer(engine.file_system()); };
}

// A display Qt cannot open after all (the check before it found one) makes Qt end the process:
// say why in the tool's words, with Qt's first complaint in parentheses, and end with the
// start-up failure's code instead of an abort. Qt's advice to reinstall is not the user's fix.
QString first_qt_complaint;
// Other messages are swallowed while this handler is installed, and only the first is kept:
// warning A followed by fatal B prints A in the parentheses. _Exit runs no destructors or exit
// handlers, so the half-made QApplication is not torn down.
void FatalStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    if (first_qt_complaint.isEmpty()) first_qt_complaint = message;
    return;
  }
  const QString detail = first_qt_complaint.isEmpty() ? message : first_qt_complaint;
  const std::string line = "Okno nelze otevřít: grafický displej není dostupný (" + detail.toStdString() +
                           "). Bez oken běží dávková úloha s UPDATE_DATABASE_HEADLESS=1: " + kBatchForm;
  std::fprintf(stderr, "%s\n", platform::Utf8ToLocaleCharset(line).c_str());
  std::_Exit(kExitStartupFailed);
}

// The process's QApplication: the existing one, or one made here. The windows run in a local
// event loop that ends when their window closes, not in the application's own loop, whose
// quit would close every window still open.
// Qt sees only the program's name: the arguments belong to the job (a table named "-reverse"
// must not turn the windows around) and are ignored in interactive mode.
class Application {
 public:
  // QApplication keeps references to argc_ and argv_, so they are members declared before own_ and
  // destroyed after it. argv_[0] points into program_, which must therefore stay unchanged; the
  // second entry stays null to end the list.
  Application(int argc, char** argv) : program_(argc > 0 && argv[0] != nullptr ? argv[0] : "UpdateDatabase") {
    if (QApplication::instance() == nullptr) {
      argv_[0] = program_.data();
      const QtMessageHandler previous = qInstallMessageHandler(FatalStartupMessage);
      own_ = std::make_unique<QApplication>(argc_, argv_);
      qInstallMessageHandler(previous);
      InstallQtTranslations();
    }
    QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  }

 private:
  std::string program_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> own_;
};

int RunHeadless(engine::UpdateEngine& engine, const ModeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  std::ostream& out = options.console != nullptr ? *options.console : std::cerr;
  std::unique_ptr<ConsoleSink> sink =
      options.console != nullptr ? std::make_unique<ConsoleSink>(out, false) : ConsoleSink::ForStandardError();
  // The callback reads the engine's lines when it is called, so lines added during the run are
  // included. An empty string stands for no log file.
  ConsolePrompt prompt(out, [&engine] { return engine.error_log().lines(); }, sink.get(),
                       LogFileOf(options).value_or(std::string()));
  // Inputs are checked before the player is made, so a bad job ends with its own code and starts
  // no player.
  if (!engine.CheckInputs(prompt)) return kExitBadInput;
  std::unique_ptr<player::ObjectPlayer> player;
  try {
    player = PlayerFactoryOf(engine, options)();
  } catch (const std::exception& e) {
    out << platform::Utf8ToLocaleCharset(catalogue_db::FailureText(e)) << '\n';
    return kExitStartupFailed;
  }
  engine::UpdateRun run(engine, *player, *sink, prompt, options.opener);
  try {
    run.RunUpdate();
  } catch (const std::exception& e) {
    sink->Finish();
    prompt.ShowErrorLines();
    PrintLine(out, catalogue_db::FailureText(e));
    PrintLine(out, SummaryLine(engine.counts(), SecondsSince(start)));
    return kExitRunFailed;
  }
  prompt.ShowErrorLines();
  sink->Finish();
  PrintLine(out, SummaryLine(engine.counts(), SecondsSince(start)));
  return BatchExitCode(run.ending(), run.error_lines());
}

// The batch job in the progress window; what its boxes show also goes to standard error.
int RunInWindow(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  std::ostream& out = options.console != nullptr ? *options.console : std::cerr;
  // Widgets need an existing QApplication, so this comes before the form; being declared earlier,
  // it is also destroyed after it.
  Application app(argc, argv);
  std::unique_ptr<TProgressForm> form;
  try {
    form = std::make_unique<TProgressForm>(PlayerFactoryOf(engine, options));
  } catch (const std::exception& e) {
    PrintLine(out, catalogue_db::FailureText(e));
    ShowApplicationError(catalogue_db::FailureText(e));
    return kExitStartupFailed;
  }
  TeePrompt prompt(form->prompt(), &out, [&engine] { return engine.error_log().lines(); }, LogFileOf(options));
  if (!engine.CheckInputs(prompt)) return kExitBadInput;
  engine::UpdateRun run(engine, form->player(), form->sink(), prompt, options.opener);
  // The function refers to run and prompt, locals of this call. The form's timer calls it, and
  // that timer starts only once the form is shown, so both are alive while loop.exec() runs.
  form->SetRun([&run, &prompt](TProgressForm&) {
    try {
      run.RunUpdate();
    } catch (const std::exception& e) {
      prompt.EchoErrorLines();
      prompt.Echo(catalogue_db::FailureText(e));
      throw;  // for the application's error box
    }
  });
  QEventLoop loop;
  QObject::connect(form.get(), &QDialog::finished, &loop, &QEventLoop::quit);
  form->show();
  loop.exec();
  prompt.EchoErrorLines();
  PrintLine(out, SummaryLine(engine.counts(), SecondsSince(start)));
  return BatchExitCode(run.ending(), run.error_lines());
}

}  // namespace

// Only the exact text "1" counts: unset, "", "0" and "true" all give false.
bool AskedHeadless(const EnvironmentLookup& env) {
  const char* headless = env("UPDATE_DATABASE_HEADLESS");
  return headless != nullptr && std::string(headless) == "1";
}

// An explicit request ends the test at once, so the display is not probed then.
bool RunsHeadless(const EnvironmentLookup& env, const DisplayProbe& probe) {
  return AskedHeadless(env) || CheckDisplay(env, probe).display != Display::kUsable;
}

bool RunsHeadless() { return RunsHeadless(ProcessEnvironment, ProbeDisplay); }

// The ending is tested first: an unfinished run gives kExitRunFailed even with 0 error lines. A
// finished run gives kExitOk with 0 lines and kExitRunErrors with 1 or more.
int BatchExitCode(engine::RunEnding ending, size_t error_lines) {
  if (ending != engine::RunEnding::kFinished) return kExitRunFailed;
  return error_lines == 0 ? kExitOk : kExitRunErrors;
}

// The first source that decides wins: options.headless, then the environment, then the display
// check. A value of false in the options therefore opens the window even if the environment asks
// for none, and without a display check. The explanatory line is printed only when the display
// check made the choice.
int RunBatch(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options) {
  bool headless = false;
  if (options.headless) {
    headless = *options.headless;
  } else if (!AskedHeadless(ProcessEnvironment)) {
    const DisplayState state = DisplayOf(options);
    headless = state.display != Display::kUsable;
    if (headless) {
      PrintLine(options.console != nullptr ? *options.console : std::cerr,
                "Okna nelze zobrazit: " + state.why + "; úloha běží bez oken.");
    }
  } else {
    headless = true;
  }
  return headless ? RunHeadless(engine, options) : RunInWindow(engine, argc, argv, options);
}

int RunInteractive(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options) {
  // An existing QApplication already has its display, so the check is needed only before making
  // one.
  if (QApplication::instance() == nullptr) {
    const DisplayState state = DisplayOf(options);
    if (state.display != Display::kUsable) {
      PrintLine(options.console != nullptr ? *options.console : std::cerr,
                "Okno nelze otevřít: " + state.why + ". Bez oken lze spustit jen dávkovou úlohu: " +
                    std::string(kBatchForm));
      return kExitStartupFailed;
    }
  }
  Application app(argc, argv);
  // The progress form is a Qt child of this window but is owned by the unique_ptr below. Declared
  // later, it is destroyed first and leaves the parent's child list; in the opposite order the
  // parent would delete it and the pointer would delete it again.
  TMainForm main_form(engine, nullptr, options.opener);
  std::unique_ptr<TProgressForm> progress;
  try {
    progress = std::make_unique<TProgressForm>(PlayerFactoryOf(engine, options), &main_form);
  } catch (const std::exception& e) {
    ShowApplicationError(catalogue_db::FailureText(e));
    return kExitStartupFailed;
  }
  TeePrompt prompt(progress->prompt(), nullptr, {}, LogFileOf(options));
  engine::UpdateRun run(engine, progress->player(), progress->sink(), prompt, options.opener);
  // One UpdateRun serves every showing of the progress window. Exceptions pass through to the
  // guard in TimerProceedTimer.
  progress->SetRun([&run](TProgressForm&) { run.RunUpdate(); });
  // Set before the main window is shown, so no handler of the user's can meet a null progress
  // window.
  main_form.SetProgressForm(progress.get());
  QEventLoop loop;
  QObject::connect(&main_form, &QDialog::finished, &loop, &QEventLoop::quit);
  main_form.show();
  loop.exec();
  // The results of the single updates do not affect this code; they were shown in the windows.
  return kExitOk;
}

}  // namespace ui
