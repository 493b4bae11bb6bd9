#include "player/scene_loader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "player/assimp_file_system.h"
#include "player/binary_stl.h"
#include "player/format_detection.h"
#include "player/object_player.h"
#include "player/player_messages.h"
#include "player/worker_mode.h"

namespace player {
namespace {

constexpr unsigned kMaxNodeDepth = 1024;

// Turns that bring a scene whose up axis is not z onto z up (x stays the width, y the depth):
// y up (and z towards the viewer) becomes z up (and -y towards the viewer).
// (A function, not an object at namespace scope: a worker process serves while those are still
// being constructed; see worker_mode.h.)
aiMatrix4x4 YUpToZUp() { return aiMatrix4x4(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1); }

int MetadataInt(const aiScene& scene, const char* key, int fallback) {
  if (scene.mMetaData == nullptr) return fallback;
  int32_t value = 0;
  if (scene.mMetaData->Get(key, value)) return value;
  return fallback;
}

// The turn onto z up for a format that declares its up axis; identity for those that do not.
//   glTF: y up by definition.
//   COLLADA: the file's <up_axis> (Y_UP when absent, as the format says); the library has already
//     turned the scene to y up by it.
//   FBX: the UpAxis and UpAxisSign the library reports from the file's settings.
//   3DS: z up as stored; the library's own turn to y up is undone.
aiMatrix4x4 UpAxisTurn(const std::string& format, const aiScene& scene) {
  if (format == "gltf" || format == "glb" || format == "dae" || format == "zae" || format == "3ds") return YUpToZUp();
  if (format != "fbx") return aiMatrix4x4();
  const int axis = MetadataInt(scene, "UpAxis", 1);
  const int sign = MetadataInt(scene, "UpAxisSign", 1) < 0 ? -1 : 1;
  const float s = static_cast<float>(sign);
  switch (axis) {
    case 0:  // x up: a quarter turn about y
      return aiMatrix4x4(0, 0, -s, 0, 0, 1, 0, 0, s, 0, 0, 0, 0, 0, 0, 1);
    case 2:  // z up already, or upside down
      return sign > 0 ? aiMatrix4x4() : aiMatrix4x4(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1);
    default:  // y up: a quarter turn about x
      return aiMatrix4x4(1, 0, 0, 0, 0, 0, -s, 0, 0, s, 0, 0, 0, 0, 0, 1);
  }
}

// The name under which the loader is shown the object file: the same folder and base name with
// the extension of the detected format.
std::string AliasFor(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
  return stem + "." + extension;
}

// Room in mesh for every vertex and face the scene's node tree places (a mesh as often as nodes
// refer to it), so that the arrays do not grow by copying; a tree too deep or too large for that
// is left to grow as it is read.
void Reserve(const aiScene& scene, Mesh& mesh) {
  uint64_t vertices = 0, faces = 0;
  std::vector<std::pair<const aiNode*, unsigned>> nodes{{scene.mRootNode, 0}};
  while (!nodes.empty()) {
    const auto [node, level] = nodes.back();
    nodes.pop_back();
    if (level > kMaxNodeDepth || vertices > UINT32_MAX) return;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
      const unsigned index = node->mMeshes[m];
      if (index >= scene.mNumMeshes || scene.mMeshes[index] == nullptr) continue;
      vertices += scene.mMeshes[index]->mNumVertices;
      faces += scene.mMeshes[index]->mNumFaces;
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c)
      if (node->mChildren[c] != nullptr) nodes.emplace_back(node->mChildren[c], level + 1);
  }
  if (vertices > UINT32_MAX) return;
  mesh.positions.reserve(vertices);
  mesh.triangles.reserve(3 * faces);
  mesh.colours.reserve(faces);
}

Colour MaterialColour(const aiScene& scene, unsigned index) {
  if (index >= scene.mNumMaterials || scene.mMaterials[index] == nullptr) return kNeutralGrey;
  aiColor4D c;
  if (scene.mMaterials[index]->Get(AI_MATKEY_COLOR_DIFFUSE, c) != AI_SUCCESS) return kNeutralGrey;
  if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b)) return kNeutralGrey;
  return {c.r, c.g, c.b};
}

}  // namespace

struct SceneLoader::Impl {
  Impl(platform::FileSystem& f, std::chrono::milliseconds limit, uint64_t memory)
      : fs(f), io(new AssimpFileSystem(f)), time_limit(limit), memory_limit(memory) {
    importer.SetIOHandler(io);  // the importer owns it from here on
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    // The library turns a COLLADA scene to y up by its <up_axis>; UpAxisTurn goes on from there.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, false);
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  }

  platform::FileSystem& fs;
  AssimpFileSystem* io;
  std::chrono::milliseconds time_limit;
  uint64_t memory_limit;
  Assimp::Importer importer;
  std::vector<std::pair<const aiNode*, aiMatrix4x4>> stack;

  [[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw PlayerError(platform::Format(messages::kLoadFailed, path, reason));
  }

  // The format found by content ("" for none); library_only: binary STL through the library too.
  std::string LoadHere(const std::string& path, Mesh& mesh, bool library_only = false);
  std::string LoadInChild(const std::string& path, Mesh& mesh);
  // placement goes before the root node's own transform.
  void Convert(const std::string& path, const aiScene& scene, const aiMatrix4x4& placement, Mesh& mesh);
};

SceneLoader::SceneLoader(platform::FileSystem& fs, std::chrono::milliseconds time_limit, uint64_t memory_limit)
    : impl_(std::make_unique<Impl>(fs, time_limit, memory_limit)) {}
SceneLoader::~SceneLoader() = default;

std::string SceneLoader::Load(const std::string& path, Mesh& mesh) {
  mesh.Clear();
  try {
    return impl_->LoadInChild(path, mesh);
  } catch (...) {
    mesh.Clear();
    throw;
  }
}

std::string SceneLoader::LoadInThisProcess(const std::string& path, Mesh& mesh) {
  mesh.Clear();
  try {
    return impl_->LoadHere(path, mesh);
  } catch (...) {
    mesh.Clear();
    throw;
  }
}

void SceneLoader::LoadThroughLibrary(const std::string& path, Mesh& mesh) {
  mesh.Clear();
  try {
    impl_->LoadHere(path, mesh, true);
  } catch (...) {
    mesh.Clear();
    throw;
  }
}

std::string SceneLoader::Impl::LoadHere(const std::string& path, Mesh& mesh, bool library_only) {
  Impl& im = *this;
  std::string content;
  try {
    if (!im.fs.FileExists(path)) im.Fail(path, messages::kFileMissing);
    if (!library_only) {
      // A binary STL is read as it streams in; any other file whole, once, and handed to the
      // library as it was read. Only a plain file is looked into first: opening anything else (a
      // pipe) twice could wait for ever.
      std::unique_ptr<platform::RandomAccessFile> file;
      try {
        if (im.fs.StatExact(im.fs.Resolve(path)).kind == platform::FileInfo::Kind::kRegular)
          file = im.fs.OpenFile(path, platform::OpenMode::kRead);
      } catch (const platform::FsError&) {
        // Read whole below, which words the failure as for any other file.
      }
      if (file) {
        const uint64_t size = file->Size();
        std::string head(static_cast<size_t>(std::min<uint64_t>(size, kBinaryStlHead)), '\0');
        file->ReadAt(0, head.data(), head.size());
        if (IsPlainBinaryStl(head, size)) {
          ReadBinaryStl(*file, size, path, mesh);
          return "stl";
        }
      }
    }
    content = im.fs.ReadFile(path);
  } catch (const platform::FsError& e) {
    im.Fail(path, platform::Format(messages::kUnreadable, std::string(e.what())));
  }
  if (content.empty()) im.Fail(path, messages::kFileEmpty);

  // The loader picks its reader by extension; it is shown the file under a name that carries the
  // extension of the format the content shows, or under its own name when none was recognised.
  const std::string format = DetectObjectFormat(content);
  if (const std::string damage = CheckDeclaredCounts(format, content); !damage.empty()) im.Fail(path, damage);
  const std::string name = format.empty() ? path : AliasFor(path, format);
  im.io->SetAlias(name, std::move(content));

  // The file is read as it is first, so that an empty scene is told apart from a damaged one;
  // then checked for consistency (indices in range and the like) before anything else uses it.
  // No joining of identical vertices: that step also drops vertices no face uses, and the extents
  // are those of every vertex the file places, as the library's own bounding box has them.
  const aiScene* scene = im.importer.ReadFile(name, 0);
  im.io->ClearAlias();
  // "damaged (the library's words)": a file of no format the library knows is an unknown format.
  auto reason = [&] {
    // The library names the file under the name it was shown; the user knows it by its own.
    std::string text = im.importer.GetErrorString();
    for (size_t at = 0; !name.empty() && (at = text.find(name, at)) != std::string::npos; at += path.size())
      text.replace(at, name.size(), path);
    const bool unknown = format.empty() && (text.empty() || text.find("No suitable reader") != std::string::npos);
    const std::string czech = unknown ? messages::kUnknownFormat : messages::kDamaged;
    return text.empty() ? czech : czech + " (" + text + ")";
  };
  if (scene == nullptr) im.Fail(path, reason());
  bool any_face = false;
  for (unsigned m = 0; m < scene->mNumMeshes && !any_face; ++m) {
    any_face = scene->mMeshes[m] != nullptr && scene->mMeshes[m]->mNumFaces > 0;
  }
  if (!any_face) {
    im.importer.FreeScene();
    im.Fail(path, messages::kNoSurfaces);
  }
  scene = im.importer.ApplyPostProcessing(aiProcess_ValidateDataStructure);
  if (scene != nullptr) scene = im.importer.ApplyPostProcessing(aiProcess_Triangulate | aiProcess_SortByPType);
  if (scene == nullptr) im.Fail(path, reason());
  // Extents and the view take z as up: a scene whose format declares another up axis is turned.
  const aiMatrix4x4 placement = UpAxisTurn(format, *scene);
  try {
    im.Convert(path, *scene, placement, mesh);
  } catch (...) {
    mesh.Clear();
    im.importer.FreeScene();
    throw;
  }
  im.importer.FreeScene();
  return format;
}

void SceneLoader::Impl::Convert(const std::string& path, const aiScene& scene, const aiMatrix4x4& placement,
                                Mesh& mesh) {
  if (scene.mRootNode == nullptr) Fail(path, messages::kNoSurfaces);
  // Walks the node tree without recursion (files can nest nodes deeply), placing every mesh a
  // node refers to with the product of the transforms from the root down.
  stack.clear();
  stack.emplace_back(scene.mRootNode, placement * scene.mRootNode->mTransformation);
  std::vector<unsigned> depth{0};
  Reserve(scene, mesh);
  while (!stack.empty()) {
    const auto [node, transform] = stack.back();
    stack.pop_back();
    const unsigned level = depth.back();
    depth.pop_back();
    if (level > kMaxNodeDepth) Fail(path, messages::kTooDeep);

    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
      const unsigned index = node->mMeshes[m];
      if (index >= scene.mNumMeshes || scene.mMeshes[index] == nullptr) continue;
      const aiMesh& src = *scene.mMeshes[index];
      const size_t first = mesh.positions.size();
      if (first + src.mNumVertices > UINT32_MAX) Fail(path, messages::kTooLarge);
      const Colour colour = MaterialColour(scene, src.mMaterialIndex);
      for (unsigned v = 0; v < src.mNumVertices; ++v) {
        const aiVector3D p = transform * src.mVertices[v];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
          Fail(path, messages::kBadCoordinates);
        mesh.positions.push_back({p.x, p.y, p.z});
      }
      for (unsigned f = 0; f < src.mNumFaces; ++f) {
        const aiFace& face = src.mFaces[f];
        if (face.mNumIndices != 3) continue;
        if (face.mIndices[0] >= src.mNumVertices || face.mIndices[1] >= src.mNumVertices ||
            face.mIndices[2] >= src.mNumVertices)
          continue;
        if (!HasArea(mesh.positions[first + face.mIndices[0]], mesh.positions[first + face.mIndices[1]],
                     mesh.positions[first + face.mIndices[2]]))
          continue;
        for (int k = 0; k < 3; ++k) mesh.triangles.push_back(static_cast<uint32_t>(first + face.mIndices[k]));
        mesh.colours.push_back(colour);
      }
    }
    for (unsigned c = node->mNumChildren; c-- > 0;) {
      const aiNode* child = node->mChildren[c];
      if (child == nullptr) continue;
      stack.emplace_back(child, transform * child->mTransformation);
      depth.push_back(level + 1);
    }
  }
  if (mesh.triangles.empty()) Fail(path, messages::kNoSurfaces);
  mesh.FitBounds();
}

}  // namespace player

namespace player {
namespace {

// What a reading child sends after its 'M': the sizes, the bounds and the format, then the
// arrays themselves, written from and read into the meshes' own storage.
struct MeshReport {
  uint64_t positions = 0, triangles = 0, colours = 0;
  Vec3 min, max;
  uint32_t format_size = 0;
};

template <typename T>
bool WriteArray(int fd, const std::vector<T>& v) {
  return platform::WriteAll(fd, v.data(), v.size() * sizeof(T));
}

// Reads from a child's output until the deadline; timed_out tells a wait cut short from an end.
class ChildReader {
 public:
  ChildReader(int fd, platform::ChildProcess::Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
  bool Read(void* out, size_t n) {
    char* p = static_cast<char*>(out);
    while (n > 0) {
      if (!Ready()) return false;
      const ssize_t got = ::read(fd_, p, n);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  template <typename T>
  bool ReadArray(std::vector<T>& v, uint64_t n) {
    v.resize(static_cast<size_t>(n));
    return Read(v.data(), v.size() * sizeof(T));
  }
  // The rest up to the end of the stream.
  bool ReadRest(std::string& out) {
    while (Ready())
      if (!platform::ReadSome(fd_, out)) return true;
    return false;
  }
  bool timed_out() const { return timed_out_; }

 private:
  bool Ready() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, platform::MillisecondsUntil(deadline_));
      if (r > 0) return true;
      if (r == 0) {
        timed_out_ = true;
        return false;
      }
      if (errno != EINTR) return false;
    }
  }
  int fd_;
  platform::ChildProcess::Clock::time_point deadline_;
  bool timed_out_ = false;
};

}  // namespace

std::string DescribeLoadFailure(const std::string& path) {
  try {
    throw;
  } catch (const PlayerError& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    return platform::Format(messages::kLoadFailed, path, messages::kOutOfMemory);
  } catch (const std::exception& e) {
    return platform::Format(messages::kLoadFailed, path, e.what());
  }
}

std::string LoadFailureOfChild(const std::string& path, bool timed_out, int status, std::chrono::milliseconds limit) {
  if (timed_out)
    return platform::Format(messages::kLoadFailed, path,
                            platform::Format(messages::kReadingTimedOut,
                                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
  if (WIFSIGNALED(status))
    return platform::Format(messages::kLoadFailed, path,
                            platform::Format(messages::kReadingKilled, std::to_string(WTERMSIG(status))));
  return platform::Format(messages::kLoadFailed, path, messages::kReadingFailed);
}

namespace {

constexpr const char* kReadingMode = "scene";

// The reading process: one request (the path's length as 32 bits, the path), one answer.
int ServeReading(int in, int out, const std::vector<std::string>&) {
  uint32_t n = 0;
  std::string path;
  ChildReader request(in, platform::ChildProcess::Clock::time_point::max());
  if (!request.Read(&n, sizeof n)) return 1;
  path.resize(n);
  if (!request.Read(path.data(), path.size())) return 1;
  SceneLoader loader(platform::DefaultFileSystem());
  Mesh mesh;
  std::string format;
  try {
    format = loader.LoadInThisProcess(path, mesh);
  } catch (...) {
    const std::string report = "E" + DescribeLoadFailure(path);
    platform::WriteAll(out, report.data(), report.size());
    return 0;
  }
  MeshReport header;
  header.positions = mesh.positions.size();
  header.triangles = mesh.triangles.size();
  header.colours = mesh.colours.size();
  header.min = mesh.min;
  header.max = mesh.max;
  header.format_size = static_cast<uint32_t>(format.size());
  const bool sent = platform::WriteAll(out, "M", 1) && platform::WriteAll(out, &header, sizeof header) &&
                    platform::WriteAll(out, format.data(), format.size()) && WriteArray(out, mesh.positions) &&
                    WriteArray(out, mesh.triangles) && WriteArray(out, mesh.colours);
  return sent ? 0 : 1;
}

const WorkerMode kReading(kReadingMode, ServeReading);

}  // namespace

// The loader library has no defence against some damaged files: it can loop without end or fault
// on them. So each file is read in a process of its own (this program started again, see
// worker_mode.h), which sends the finished mesh back through a pipe ('M', a MeshReport and the
// arrays, or 'E' and the whole error message); a process that faults, runs past the time limit or
// outgrows its memory costs only that object.
std::string SceneLoader::Impl::LoadInChild(const std::string& path, Mesh& mesh) {
  std::unique_ptr<platform::ChildProcess> child;
  try {
    child = StartWorker(kReadingMode, {}, memory_limit);
  } catch (const std::system_error& e) {
    Fail(path, platform::Format(messages::kCannotStartReading, std::string(std::strerror(e.code().value()))));
  }
  const auto n = static_cast<uint32_t>(path.size());
  // A process that cannot take the request ends without an answer, which is reported below.
  if (platform::WriteAll(child->input(), &n, sizeof n)) platform::WriteAll(child->input(), path.data(), path.size());
  child->CloseInput();
  // Fewer, larger reads for a large mesh, where the system allows it.
  ::fcntl(child->output(), F_SETPIPE_SZ, 1 << 20);
  ChildReader reader(child->output(), platform::ChildProcess::Clock::now() + time_limit);
  auto failure = [&] {
    if (reader.timed_out()) child->Kill();
    return PlayerError(LoadFailureOfChild(path, reader.timed_out(), child->Wait(), time_limit));
  };
  char tag = 0;
  if (!reader.Read(&tag, 1)) throw failure();
  if (tag == 'E') {
    std::string message;
    if (!reader.ReadRest(message)) throw failure();
    const int status = child->Wait();
    if (WIFSIGNALED(status)) throw PlayerError(LoadFailureOfChild(path, false, status, time_limit));
    throw PlayerError(message);
  }
  MeshReport header;
  std::string format;
  // Sizes no mesh of this loader reaches mean a broken report.
  auto plausible = [&] {
    return header.positions <= UINT32_MAX && header.triangles % 3 == 0 && header.triangles / 3 == header.colours &&
           header.colours <= UINT32_MAX && header.format_size <= 64;
  };
  char end = 0;
  if (tag != 'M' || !reader.Read(&header, sizeof header) || !plausible()) throw failure();
  format.resize(header.format_size);
  if (!reader.Read(format.data(), format.size()) || !reader.ReadArray(mesh.positions, header.positions) ||
      !reader.ReadArray(mesh.triangles, header.triangles) || !reader.ReadArray(mesh.colours, header.colours) ||
      reader.Read(&end, 1))
    throw failure();
  const int status = child->Wait();
  if (reader.timed_out() || WIFSIGNALED(status)) throw PlayerError(LoadFailureOfChild(path, reader.timed_out(), status, time_limit));
  mesh.min = header.min;
  mesh.max = header.max;
  return format;
}

}  // namespace player
