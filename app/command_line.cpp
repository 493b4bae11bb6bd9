/*
 * Turns the argument vector into a filtered list, picks the run mode from that list's length
 * alone, and copies a five-argument list by position into a job.
 */
#include "app/command_line.h"

namespace app {

std::vector<std::string> CountedArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && *argv[i]) args.emplace_back(argv[i]);
  }
  return args;
}

Mode ChooseMode(const std::vector<std::string>& args) {
  if (args.size() < kBatchArgumentCount) return Mode::kInteractive;
  if (args.size() == kBatchArgumentCount) return Mode::kBatch;
  return Mode::kTooManyArguments;
}

uint8_t OperationFromCode(const std::string& code) {
  if (code == "u") return engine::kUpdateProducer;
  return engine::kNewProducer;
}

void FillBatchJob(const std::vector<std::string>& args, engine::UpdateJob& job) {
  // at() throws std::out_of_range on a shorter list, so five entries must be present; later ones
  // are ignored.
  job.new_db_path = args.at(0);
  job.app_exe_path = args.at(1);
  job.table_name = args.at(2);
  job.producer = args.at(3);
  job.operation = OperationFromCode(args.at(4));
}

}  // namespace app
