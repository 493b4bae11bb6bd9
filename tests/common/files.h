// Whole files for tests: read back, or copied so that a test can write to the copy.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// The file's bytes. Throws std::runtime_error naming the file when it cannot be read, so that a
// missing file fails its test instead of reading as empty.
std::string ReadFileBytes(const std::filesystem::path& path);

// A copy of `from` at `to` that its owner may write (fixtures may be read-only); replaces `to`.
std::string WritableCopy(const std::filesystem::path& from, const std::string& to);

}  // namespace testing_support
