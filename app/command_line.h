// The command line of UpdateDatabase: five arguments are a batch job, fewer open the main
// window, more are an error. Arguments that are empty are dropped before counting, as the
// Windows run-time drops an empty quoted argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/update_job.h"

namespace app {

enum class Mode { kInteractive, kBatch, kTooManyArguments };

inline constexpr size_t kBatchArgumentCount = 5;
inline constexpr char kUsage[] =
    "Použití: UpdateDatabase NOVA_DB APLIKACE TABULKA VYROBCE OPERACE (viz UpdateDatabase --help)";

// The arguments without the program's own path and without empty ones.
std::vector<std::string> CountedArguments(int argc, const char* const* argv);
Mode ChooseMode(const std::vector<std::string>& args);

// "n" gives kNewProducer, "u" kUpdateProducer, compared exactly; anything else kNewProducer.
uint8_t OperationFromCode(const std::string& code);
// Positions 1 to 5: new database, application executable, table, producer, operation code.
void FillBatchJob(const std::vector<std::string>& args, engine::UpdateJob& job);

}  // namespace app
