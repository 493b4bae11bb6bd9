// The file a dry run writes into: writes and cuts stay in memory, reads see them, and the file
// beneath keeps every byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/memory_file.h"
#include "platform/overlay_file.h"

namespace platform {
namespace {

std::string Read(RandomAccessFile& f, uint64_t at, size_t n) {
  std::string out(n, '\0');
  f.ReadAt(at, out.data(), n);
  return out;
}

TEST(OverlayFile, WritesAndCutsStayAboveTheFileBeneath) {
  const std::string original(3000, 'a');
  auto base = std::make_shared<std::string>(original);
  OverlayFile f(std::make_unique<MemoryFile>(base, "db.mdb"));
  // A write across block edges, one past the end, a cut, and a file grown again.
  f.WriteAt(500, std::string(30, 'b').data(), 30);
  EXPECT_EQ(Read(f, 495, 40), std::string(5, 'a') + std::string(30, 'b') + std::string(5, 'a'));
  f.WriteAt(3100, "end", 3);
  EXPECT_EQ(f.Size(), 3103u);
  EXPECT_EQ(Read(f, 2998, 105), "aa" + std::string(100, '\0') + "end");
  f.Truncate(1000);
  EXPECT_EQ(f.Size(), 1000u);
  EXPECT_THROW(Read(f, 999, 2), FsError);
  f.Truncate(2000);  // grown again: what was cut off reads as zeros, not as the file beneath
  EXPECT_EQ(Read(f, 995, 10), std::string(5, 'a') + std::string(5, '\0'));
  EXPECT_EQ(*base, original) << "the file beneath is never written";
}

}  // namespace
}  // namespace platform
