#include "player/scene_loader.h"

#include <cmath>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "platform/file_system.h"
#include "platform/text.h"
#include "player/assimp_file_system.h"
#include "player/format_detection.h"
#include "player/object_player.h"

namespace player {
namespace {

constexpr const char* kLoadFailed = "Nelze načíst objekt %s: %s";
constexpr unsigned kMaxNodeDepth = 1024;

// The name under which the loader is shown the object file: the same folder and base name with
// the extension of the detected format.
std::string AliasFor(const std::string& path, const std::string& extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
  return stem + "." + extension;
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
  explicit Impl(platform::FileSystem& f) : fs(f), io(new AssimpFileSystem(f)) {
    importer.SetIOHandler(io);  // the importer owns it from here on
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    // A file's coordinates are taken as written: no turning of z-up scenes into y-up ones.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE, aiPrimitiveType_POINT | aiPrimitiveType_LINE);
  }

  platform::FileSystem& fs;
  AssimpFileSystem* io;
  Assimp::Importer importer;
  std::vector<std::pair<const aiNode*, aiMatrix4x4>> stack;

  [[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw PlayerError(platform::Format(kLoadFailed, path, reason));
  }

  void Convert(const std::string& path, const aiScene& scene, Mesh& mesh);
};

SceneLoader::SceneLoader(platform::FileSystem& fs) : impl_(std::make_unique<Impl>(fs)) {}
SceneLoader::~SceneLoader() = default;

void SceneLoader::Load(const std::string& path, Mesh& mesh) {
  mesh.Clear();
  Impl& im = *impl_;
  std::string content;
  try {
    if (!im.fs.FileExists(path)) im.Fail(path, "soubor neexistuje");
    content = im.fs.ReadFile(path);
  } catch (const platform::FsError& e) {
    im.Fail(path, e.what());
  }
  if (content.empty()) im.Fail(path, "soubor je prázdný");

  // The loader picks its reader by extension; it is shown the file under a name that carries the
  // extension of the format the content shows, or under its own name when none was recognised.
  const std::string format = DetectObjectFormat(content);
  const std::string name = format.empty() ? path : AliasFor(path, format);
  im.io->SetAlias(name, std::move(content));

  const unsigned steps = aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_ValidateDataStructure;
  const aiScene* scene = im.importer.ReadFile(name, steps);
  im.io->ClearAlias();
  if (scene == nullptr) {
    std::string reason = im.importer.GetErrorString();
    if (reason.empty()) reason = "neznámý formát souboru";
    im.Fail(path, reason);
  }
  try {
    im.Convert(path, *scene, mesh);
  } catch (...) {
    mesh.Clear();
    im.importer.FreeScene();
    throw;
  }
  im.importer.FreeScene();
}

void SceneLoader::Impl::Convert(const std::string& path, const aiScene& scene, Mesh& mesh) {
  if (scene.mRootNode == nullptr) Fail(path, "soubor neobsahuje žádné plochy");
  // Walks the node tree without recursion (files can nest nodes deeply), placing every mesh a
  // node refers to with the product of the transforms from the root down.
  stack.clear();
  stack.emplace_back(scene.mRootNode, scene.mRootNode->mTransformation);
  std::vector<unsigned> depth{0};
  while (!stack.empty()) {
    const auto [node, transform] = stack.back();
    stack.pop_back();
    const unsigned level = depth.back();
    depth.pop_back();
    if (level > kMaxNodeDepth) Fail(path, "hierarchie uzlů je příliš hluboká");

    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
      const unsigned index = node->mMeshes[m];
      if (index >= scene.mNumMeshes || scene.mMeshes[index] == nullptr) continue;
      const aiMesh& src = *scene.mMeshes[index];
      const size_t first = mesh.positions.size();
      if (first + src.mNumVertices > UINT32_MAX) Fail(path, "objekt je příliš velký");
      const Colour colour = MaterialColour(scene, src.mMaterialIndex);
      for (unsigned v = 0; v < src.mNumVertices; ++v) {
        const aiVector3D p = transform * src.mVertices[v];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
          Fail(path, "soubor obsahuje neplatné souřadnice");
        mesh.positions.push_back({p.x, p.y, p.z});
      }
      for (unsigned f = 0; f < src.mNumFaces; ++f) {
        const aiFace& face = src.mFaces[f];
        if (face.mNumIndices != 3) continue;
        if (face.mIndices[0] >= src.mNumVertices || face.mIndices[1] >= src.mNumVertices ||
            face.mIndices[2] >= src.mNumVertices)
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
  if (mesh.positions.empty()) Fail(path, "soubor neobsahuje žádné plochy");
  mesh.min = mesh.max = mesh.positions.front();
  for (const Vec3& p : mesh.positions) {
    mesh.min = {std::min(mesh.min.x, p.x), std::min(mesh.min.y, p.y), std::min(mesh.min.z, p.z)};
    mesh.max = {std::max(mesh.max.x, p.x), std::max(mesh.max.y, p.y), std::max(mesh.max.z, p.z)};
  }
}

}  // namespace player
