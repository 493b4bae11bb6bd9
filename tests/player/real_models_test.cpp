// Real models from Debian's assimp-testmodels, each renamed to ".aco" or ".dat": the built-in
// player must read them by content and agree with the loader library's own view of the file (read
// under its real name), or raise a clear error.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "player/builtin_player.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/player/test_models.h"

namespace player {
namespace {

namespace fs = std::filesystem;
const fs::path kModels = "/usr/share/assimp/models";

// Formats a catalogue may deliver and whose content identifies them: a file the library reads
// under its real name must be read under a foreign one too.
const std::set<std::string> kMustRead = {"obj", "stl", "ply", "off", "3ds", "gltf", "glb", "dae", "fbx", "x",
                                         "ac", "ase", "lwo", "blend", "3mf", "amf", "ms3d", "b3d", "cob", "x3d"};
// Further formats the library reads; under a foreign name these may also fail with a clear error.
const std::set<std::string> kMayRead = {"lws", "md2", "md3", "mdl", "nff", "smd", "raw", "irrmesh", "irr", "xgl",
                                        "zgl", "ogex", "q3o", "q3s", "m3d", "md5mesh", "hmp", "ter", "csm", "iqm"};

std::string LowerExt(const fs::path& p) {
  std::string e = p.extension().string();
  if (!e.empty()) e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

struct Box {
  float x, y, z;
};

// The library's own bounding box of the surfaces in the file, node transforms applied by its own
// pre-transform step, with the reading options the player uses; then turned z up where the
// format declares its up axis, as the player turns it.
std::optional<Box> ReferenceExtentsHere(const fs::path& file) {
  Assimp::Importer imp;
  imp.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
  imp.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, false);  // the library turns COLLADA y up
  imp.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  const aiScene* s = imp.ReadFile(file.string(), aiProcess_Triangulate | aiProcess_SortByPType |
                                                     aiProcess_ValidateDataStructure |
                                                     aiProcess_PreTransformVertices | aiProcess_GenBoundingBoxes);
  if (s == nullptr || s->mNumMeshes == 0) return std::nullopt;
  bool has_area = false;  // triangles with area: collinear corners make no surface
  for (unsigned i = 0; i < s->mNumMeshes && !has_area; ++i)
    for (unsigned f = 0; f < s->mMeshes[i]->mNumFaces && !has_area; ++f) {
      const aiFace& face = s->mMeshes[i]->mFaces[f];
      if (face.mNumIndices != 3) continue;
      const aiVector3D* v = s->mMeshes[i]->mVertices;
      has_area = ((v[face.mIndices[1]] - v[face.mIndices[0]]) ^ (v[face.mIndices[2]] - v[face.mIndices[0]])).SquareLength() > 0;
    }
  if (!has_area) return std::nullopt;
  aiVector3D lo = s->mMeshes[0]->mAABB.mMin, hi = s->mMeshes[0]->mAABB.mMax;
  bool any = false;
  for (unsigned i = 0; i < s->mNumMeshes; ++i) {
    if (s->mMeshes[i]->mNumVertices == 0) continue;
    const aiAABB& b = s->mMeshes[i]->mAABB;
    if (!any) lo = b.mMin, hi = b.mMax, any = true;
    lo = {std::min(lo.x, b.mMin.x), std::min(lo.y, b.mMin.y), std::min(lo.z, b.mMin.z)};
    hi = {std::max(hi.x, b.mMax.x), std::max(hi.y, b.mMax.y), std::max(hi.z, b.mMax.z)};
  }
  if (!any) return std::nullopt;
  Box box{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.z)) return std::nullopt;
  // y up (glTF by definition, COLLADA and 3DS as the library leaves them, FBX by its settings).
  const std::string ext = LowerExt(file);
  int up = ext == "gltf" || ext == "glb" || ext == "dae" || ext == "zae" || ext == "3ds" ? 1 : 2;
  if (ext == "fbx" && s->mMetaData != nullptr) {
    int32_t axis = 1;
    up = s->mMetaData->Get("UpAxis", axis) ? axis : 1;
  }
  if (up == 1) std::swap(box.y, box.z);
  if (up == 0) std::swap(box.x, box.z);
  return box;
}

// The same in a child process: the library faults on some of these files.
std::optional<Box> ReferenceExtents(const fs::path& file) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(5);  // it spends minutes on a file declaring billions of vertices
    if (const auto box = ReferenceExtentsHere(file)) {
      if (write(fds[1], &*box, sizeof *box) != sizeof *box) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  Box box{};
  size_t got = 0;
  while (got < sizeof box) {
    const ssize_t n = read(fds[0], reinterpret_cast<char*>(&box) + got, sizeof box - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof box) return std::nullopt;
  return box;
}

// Whether dpkg has the package installed (false where there is no dpkg).
bool DpkgInstalled(const std::string& package) {
  const std::string command = "dpkg-query -W -f='${Status}' " + package + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  std::string status;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) status.append(buf, n);
  pclose(p);
  return status.find("install ok installed") != std::string::npos;
}

// The tests of node transforms, the 3DS turn and degenerate triangles rest on this one: where the
// test command installed the models it must not pass by skipping.
TEST(RealModels, ReadByContentUnderForeignNames) {
  if (!fs::exists(kModels)) {
    if (DpkgInstalled("assimp-testmodels")) FAIL() << "assimp-testmodels is installed, but " << kModels << " is missing";
    GTEST_SKIP() << "assimp-testmodels not installed";
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(kModels))
    if (e.is_regular_file() && (kMustRead.count(LowerExt(e.path())) || kMayRead.count(LowerExt(e.path()))))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 100u);

  BuiltinPlayer player(platform::DefaultFileSystem());
  std::map<std::string, int> loaded_by_format;
  int loaded = 0, refused = 0, index = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    // The file's folder, with the model under a catalogue name and its neighbours (materials,
    // buffers, textures) linked in under their own names.
    testing_support::TempDir dir;
    for (const auto& sibling : fs::directory_iterator(file.parent_path()))
      if (sibling.path() != file) fs::create_symlink(sibling.path(), dir.path() / sibling.path().filename());
    const std::string renamed =
        (dir.path() / (file.stem().string() + (index++ % 2 ? ".dat" : ".aco"))).string();
    fs::copy_file(file, renamed);

    std::optional<Box> ref = ReferenceExtents(file);
    const std::string ext = LowerExt(file);
    try {
      player.LoadObjectFile(renamed);
    } catch (const PlayerError& e) {
      ++refused;
      const std::string m = e.what();
      EXPECT_EQ(m.rfind("Nelze načíst objekt " + renamed + ": ", 0), 0u) << m;
      if (ref && kMustRead.count(ext)) ADD_FAILURE() << "the library reads it under its own name, but: " << m;
      continue;
    }
    ++loaded;
    ++loaded_by_format[ext];
    float x, y, z;
    player.GetObjectExtents(0, x, y, z);
    if (ref) {
      const float tol = 1e-4f * std::max({1.0f, ref->x, ref->y, ref->z});
      EXPECT_NEAR(x, ref->x, tol);
      EXPECT_NEAR(y, ref->y, tol);
      EXPECT_NEAR(z, ref->z, tol);
    } else {
      ADD_FAILURE() << "loaded, but the library itself finds no surfaces in it";
    }
    const std::string out = dir / "preview.bmp";
    player.RenderToBitmap(2, 0, 64, 64, out);
    const auto pic = player_test::ReadBmp24(testing_support::ReadFileBytes(out));
    ASSERT_EQ(pic.width, 64);
    ASSERT_EQ(pic.height, 64);
    const auto ink = player_test::Ink(pic);
    // Not blank: the object's outline spans most of the frame one way or the other.
    EXPECT_GE(std::max(ink.max_x - ink.min_x, ink.max_y - ink.min_y), 30) << ink.count << " pixels drawn";
  }
  std::string summary;
  for (const auto& [f, n] : loaded_by_format) summary += f + ":" + std::to_string(n) + " ";
  RecordProperty("loaded", loaded);
  RecordProperty("refused", refused);
  std::cout << "loaded " << loaded << ", refused " << refused << "; by format " << summary << "\n";
  EXPECT_GE(loaded_by_format.size(), 12u);
}

}  // namespace
}  // namespace player
