// objpreview as a maintainer runs it: a program, its output and exit code.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

namespace {

// Runs the preview tool on models in a temporary directory and checks what it prints, its exit
// code and the bitmap. RunTool turns a command line into a Result for the tests to compare. Code 0
// means success or help, 1 a model that cannot be loaded, 2 a wrong command line.
struct Result {
  int code = -1;
  std::string out;  // standard output and error together
};

// A shell parses args, so callers put paths in single quotes. Output is read to its end before
// pclose gives the wait status; code is -1 when popen fails or there was no normal exit.
Result RunTool(const std::string& args) {
  Result r;
  FILE* p = ::popen(("env -u UPDATE_DATABASE_PLAYER " OBJPREVIEW " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Bits 0, 1 and 2 of i choose x, y and z: i = 5 gives vertex 6 at (0.5, 0, 2). Faces count
// vertices from 1.
std::string ObjBox() {
  std::string s;
  for (int i = 0; i < 8; ++i)
    s += "v " + std::to_string(i & 1 ? 0.5 : 0) + " " + std::to_string(i & 2 ? 0.25 : 0) + " " +
         std::to_string(i & 4 ? 2 : 0) + "\n";
  return s + "f 1 2 4 3\nf 5 7 8 6\nf 1 5 6 2\nf 3 4 8 7\nf 1 3 7 5\nf 2 6 8 4\n";
}

TEST(ObjpreviewTest, WritesThePreviewAndPrintsExtentsAndFormat) {
  testing_support::TempDir tmp;
  const std::string model = tmp.Write("Skříň.aco", ObjBox());
  const std::string out = tmp / "out.bmp";
  // A 54-byte header plus three bytes a pixel: 12342 by default, 822 for size 16. Rows of 192 and
  // 48 bytes need no padding.
  for (const auto& [size, bytes] : {std::pair<std::string, size_t>{"", 54 + 64 * 64 * 3},
                                    std::pair<std::string, size_t>{" --size 16", 54 + 16 * 16 * 3}}) {
    SCOPED_TRACE(size);
    const Result r = RunTool("'" + model + "' '" + out + "'" + size);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "0.5 0.25 2\nformat: obj\n");
    EXPECT_EQ(std::filesystem::file_size(out), bytes);
  }
}

TEST(ObjpreviewTest, FailsAsTheRunFailsAndRefusesABadCommandLine) {
  testing_support::TempDir tmp;
  const std::string empty = tmp.Write("empty.aco", "");
  const std::string out = tmp / "out.bmp";
  Result r = RunTool("'" + empty + "' '" + out + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Nelze načíst objekt " + empty + ": soubor je prázdný\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  // Unquoted, so the shell splits each into separate arguments.
  for (const char* args : {"", "only-model.aco", "a b c", "a b --size 0", "a b --size x"}) {
    SCOPED_TRACE(args);
    const Result bad = RunTool(args);
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.out, "Použití: objpreview MODEL VYSTUP.bmp [--size N]\nVíce: objpreview --help\n");
  }
}

}  // namespace

namespace {

TEST(ObjpreviewTest, HelpAndVersionEndWithZero) {
  for (const char* args : {"--help", "-h"}) {
    const Result r = RunTool(args);
    EXPECT_EQ(r.code, 0) << args;
    EXPECT_EQ(r.out.rfind("Použití: objpreview MODEL VYSTUP.bmp", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nPodrobnosti: man objpreview\n"), std::string::npos) << r.out;
  }
  for (const char* args : {"--version", "-V"}) {
    const Result r = RunTool(args);
    EXPECT_EQ(r.code, 0) << args;
    EXPECT_EQ(r.out.rfind("objpreview ", 0), 0u) << r.out;
  }
}

}  // namespace
