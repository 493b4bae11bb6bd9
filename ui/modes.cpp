#include "ui/modes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include "catalogue_db/db_error.h"
#include "platform/signals.h"
#include "platform/switch_value.h"
#include "platform/text.h"
#include "player/object_player.h"
#include "ui/app_error.h"
#include "ui/application_identity.h"
#include "ui/console_prompt.h"
#include "ui/console_sink.h"
#include "ui/exit_codes.h"
#include "ui/main_form.h"
#include "ui/qt_prompt.h"
#include "ui/run_summary.h"
#include "ui/tee_prompt.h"
#include "ui/timed_prompt.h"
#include "ui/translations.h"

namespace ui {
namespace {

constexpr char kBatchForm[] = "UpdateDatabase NOVA_DB APLIKACE TABULKA VYROBCE OPERACE";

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
  Application(int argc, char** argv) : program_(argc > 0 && argv[0] != nullptr ? argv[0] : "UpdateDatabase") {
    if (QApplication::instance() == nullptr) {
      argv_[0] = program_.data();
      const QtMessageHandler previous = qInstallMessageHandler(FatalStartupMessage);
      own_ = std::make_unique<QApplication>(argc_, argv_);
      qInstallMessageHandler(previous);
      InstallQtTranslations();
    }
    SetApplicationIdentity();
  }

 private:
  std::string program_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> own_;
};

// The line standard error gives a batch job a stop signal ended: where the run stopped (at a row
// boundary; else as far as its counts got) and what to do next.
std::string StopLine(engine::UpdateEngine& engine, const engine::UpdateRun& run, int signal) {
  engine::RunStop stop;
  if (run.stop()) {
    stop = *run.stop();
  } else {
    using engine::RunEnding;
    stop.signal = signal;
    const bool nothing_changed = run.ending() == RunEnding::kNotRun || run.ending() == RunEnding::kSetupFailed;
    stop.phase = nothing_changed ? engine::RunStop::Phase::kNotStarted : engine::RunStop::Phase::kAfterRows;
    stop.done = stop.total = engine.counts().rows;
  }
  return engine::StopMessage(stop, engine.job(), run.options());
}

// Rejects every box and dialog shown over the batch job's window, as Esc would: the question is
// answered No, the message taken as read.
void RejectBoxes(QWidget* window) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == window || !w->isVisible() || !w->isModal()) continue;
    if (auto* dialog = qobject_cast<QDialog*>(w)) {
      dialog->reject();
    } else {
      w->close();
    }
  }
}

// A dry run says so before its first progress and at the start of its summary, as a script or
// a reader of the log must not take it for the real run.
constexpr char kDryRunLine[] = "ZKUŠEBNÍ BĚH: katalog se nezmění, vypíše se jen, co by běh udělal.";
constexpr char kDryRunMark[] = "ZKUŠEBNÍ BĚH (nic nebylo změněno). ";

// The time is the run's own: what its questions waited for their answers is left out.
// waited_before: what the prompt had waited before the run started.
std::string RunSummary(const engine::UpdateRun& run, engine::UpdateEngine& engine,
                       std::chrono::steady_clock::time_point start, const TimedPrompt& prompt,
                       double waited_before = 0) {
  return (run.options().dry_run ? std::string(kDryRunMark) : std::string()) +
         SummaryLine(engine.counts(), SecondsSince(start) - (prompt.waited() - waited_before));
}

int RunHeadless(engine::UpdateEngine& engine, const ModeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  std::ostream& out = options.console != nullptr ? *options.console : std::cerr;
  std::unique_ptr<ConsoleSink> sink =
      options.console != nullptr ? std::make_unique<ConsoleSink>(out, false) : ConsoleSink::ForStandardError();
  ConsolePrompt prompt(out, [&engine] { return engine.error_log().lines(); }, sink.get(),
                       LogFileOf(options).value_or(std::string()));
  if (!engine.CheckInputs(prompt)) return kExitBadInput;
  std::unique_ptr<player::ObjectPlayer> player;
  try {
    player = PlayerFactoryOf(engine, options)();
  } catch (const std::exception& e) {
    out << platform::Utf8ToLocaleCharset(catalogue_db::FailureText(e)) << '\n';
    return kExitStartupFailed;
  }
  TimedPrompt timed(prompt);
  engine::UpdateRun run(engine, *player, *sink, timed, options.opener);
  if (run.options().dry_run) PrintLine(out, kDryRunLine);
  try {
    if (platform::StopSignal() == 0) run.RunUpdate();
  } catch (const std::exception& e) {
    sink->Finish();
    prompt.ShowErrorLines();
    PrintLine(out, catalogue_db::FailureText(e));
    const int signal = platform::StopSignal();
    if (signal != 0) PrintLine(out, StopLine(engine, run, signal));
    PrintLine(out, RunSummary(run, engine, start, timed));
    return signal != 0 ? platform::SignalExitCode(signal) : kExitRunFailed;
  }
  prompt.ShowErrorLines();
  sink->Finish();
  // Wherever the signal came, the exit code is its own: a script sees the job was ended.
  const int signal = platform::StopSignal();
  if (signal != 0) PrintLine(out, StopLine(engine, run, signal));
  PrintLine(out, RunSummary(run, engine, start, timed));
  return signal != 0 ? platform::SignalExitCode(signal) : BatchExitCode(run.ending(), run.error_lines());
}

// The batch job in the progress window; what its boxes show also goes to standard error.
int RunInWindow(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  std::ostream& out = options.console != nullptr ? *options.console : std::cerr;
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
  TimedPrompt timed(prompt);
  engine::UpdateRun run(engine, form->player(), form->sink(), timed, options.opener);
  if (run.options().dry_run) PrintLine(out, kDryRunLine);
  form->SetDryRun(run.options().dry_run);
  bool running = false;
  form->SetRun([&run, &prompt, &running](TProgressForm& window) {
    running = true;
    struct Ended {
      bool& running;
      ~Ended() { running = false; }
    } ended{running};
    try {
      if (platform::StopSignal() == 0) run.RunUpdate();
    } catch (const std::exception& e) {
      prompt.EchoErrorLines();
      prompt.Echo(catalogue_db::FailureText(e));
      if (platform::StopSignal() == 0) throw;  // for the application's error box
      window.close();  // a box now would wait for someone who asked the program to end
    }
  });
  // A stop signal rejects the boxes shown (the run's questions, the error box) and closes the
  // window unless the run is going: the run ends at its next row boundary and closes it then.
  std::unique_ptr<QSocketNotifier> stop_notifier;
  if (const int wake = platform::StopWakeDescriptor(); wake >= 0) {
    stop_notifier = std::make_unique<QSocketNotifier>(wake, QSocketNotifier::Read);
    QSocketNotifier* notifier = stop_notifier.get();
    TProgressForm* window = form.get();
    QObject::connect(notifier, &QSocketNotifier::activated, window, [notifier, window, &running] {
      notifier->setEnabled(false);  // the descriptor stays readable
      RejectBoxes(window);
      if (!running) window->close();
    });
  }
  QEventLoop loop;
  QObject::connect(form.get(), &QDialog::finished, &loop, &QEventLoop::quit);
  form->show();
  // Showing the window processes pending events: a stop signal already there has closed it.
  if (form->isVisible()) loop.exec();
  prompt.EchoErrorLines();
  const int signal = platform::StopSignal();
  if (signal != 0) PrintLine(out, StopLine(engine, run, signal));
  PrintLine(out, RunSummary(run, engine, start, timed));
  return signal != 0 ? platform::SignalExitCode(signal) : BatchExitCode(run.ending(), run.error_lines());
}

}  // namespace

bool AskedHeadless(const EnvironmentLookup& env) {
  const char* headless = env(engine::kHeadlessVariable);
  return headless != nullptr && platform::ParseSwitch(headless).value_or(false);
}

// An explicit request ends the test at once, so the display is not probed then.
bool RunsHeadless(const EnvironmentLookup& env, const DisplayProbe& probe) {
  return AskedHeadless(env) || CheckDisplay(env, probe).display != Display::kUsable;
}

bool RunsHeadless() { return RunsHeadless(ProcessEnvironment, ProbeDisplay); }

int BatchExitCode(engine::RunEnding ending, size_t error_lines) {
  if (ending == engine::RunEnding::kStopped) return engine::RunExitCode(ending, error_lines);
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
  TMainForm main_form(engine, nullptr, options.opener);
  std::unique_ptr<TProgressForm> progress;
  try {
    progress = std::make_unique<TProgressForm>(PlayerFactoryOf(engine, options), &main_form);
  } catch (const std::exception& e) {
    ShowApplicationError(catalogue_db::FailureText(e));
    return kExitStartupFailed;
  }
  TeePrompt prompt(progress->prompt(), nullptr, {}, LogFileOf(options));
  TimedPrompt timed(prompt);
  engine::UpdateRun run(engine, progress->player(), progress->sink(), timed, options.opener);
  progress->SetDryRun(run.options().dry_run);
  // Each run ends with its summary in the main window's status line, also one that failed.
  progress->SetRun([&run, &engine, &timed, &main_form](TProgressForm&) {
    struct Summary {
      const engine::UpdateRun& run;
      engine::UpdateEngine& engine;
      const TimedPrompt& timed;
      TMainForm& form;
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
      double waited_before = timed.waited();
      ~Summary() { form.ShowRunSummary(RunSummary(run, engine, start, timed, waited_before)); }
    } summary{run, engine, timed, main_form};
    run.RunUpdate();
  });
  main_form.SetProgressForm(progress.get());
  QEventLoop loop;
  QObject::connect(&main_form, &QDialog::finished, &loop, &QEventLoop::quit);
  main_form.show();
  loop.exec();
  return kExitOk;
}

}  // namespace ui
