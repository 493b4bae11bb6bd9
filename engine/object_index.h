// An index of the object tree, built once per run, that answers the import's searches without
// walking the tree again.
//
// The depth-first search of FindFileRecursive visits the folders below its root in one fixed
// order (each folder's own files before its subfolders, subfolders in listing order, a link back
// into a folder of the current descent not followed), whatever name it looks for. The index
// walks the tree once in that order, listing each folder once, and keeps for every file name
// (letter case ignored) the first folder that holds it and the entry as that folder lists it.
// Find then costs a hash lookup plus the depth of the hit, and returns the same path and adds the
// same folders to DirList as FindFileRecursive over the same tree would.
//
// It describes the tree as it was listed: the caller checks that a file it returns still exists
// and searches afresh when not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dir_list.h"
#include "engine/path_helpers.h"
#include "platform/file_system.h"

namespace engine {

class ObjectIndex {
 public:
  // Walks the tree below root (ending with '/') through fs. With threads > 1, and a file system
  // whose listings may run side by side, that many threads list the folders ahead of the walk
  // (in about the order it takes them); the walk itself, and so the index, is the same.
  ObjectIndex(platform::FileSystem& fs, const std::string& root, unsigned threads = 1);

  // What FindFileRecursive(fs, root, file_name, dirs) returns, with the same folders added to
  // dirs on a hit; "" and dirs unchanged when no folder holds the name.
  std::string Find(const std::string& file_name, DirList& dirs) const;

  const std::string& root() const { return root_; }
  size_t folders() const { return folders_.size(); }
  // Whether the walk met a link to a folder (followed or not).
  bool met_folder_links() const { return met_folder_links_; }

 private:
  struct Folder {
    std::string path;     // ends with '/'
    uint32_t parent = 0;  // index into folders_; the root is its own parent
  };
  // The first entry of a name. Its texts stay in its folder's listing, kept in texts_ (a table of
  // 80,000 names would otherwise cost an allocation or a copy an entry on the walking thread).
  struct Hit {
    uint64_t hash;  // of the key
    const char16_t* key;
    const char* name;
    uint32_t key_size, name_size;
    uint32_t folder;
  };
  struct Texts {
    std::vector<char> names;
    std::vector<char16_t> keys;
  };
  // Hits are kept in chunks that never move, so adding one copies none.
  static constexpr uint32_t kHitsPerChunk = 1024;

  struct Listing;
  class Lister;
  void Walk(Lister& lister, uint32_t folder, std::vector<std::string>& open_folders);
  const Hit& HitAt(uint32_t i) const { return hits_[i / kHitsPerChunk][i % kHitsPerChunk]; }
  // Where key is, or the empty slot where it would go.
  size_t SlotOf(std::u16string_view key, uint64_t hash) const;
  // Grows the table so that files more names keep it at most half full.
  void Reserve(size_t files);
  // Records the files of a folder's listing as found in folder, each unless a name of its key was.
  void RecordFiles(uint32_t folder, Listing& listing);

  std::string root_;
  bool met_folder_links_ = false;
  std::vector<Folder> folders_;
  std::vector<std::unique_ptr<Hit[]>> hits_;
  uint32_t hit_count_ = 0;
  std::vector<Texts> texts_;  // of the folders that hold a hit
  // Open addressing, a power of two in size, at most half full: 0 for an empty slot, else the
  // hit's index + 1 with the upper half of its hash above, which most mismatches are told by.
  std::vector<uint64_t> slots_;
};

// The file FindFileRecursive(fs, dir, file_name, dirs, limits) finds, when it exists; "" otherwise.
// With an index of dir (whose walk the limits would not change), the index answers where the file it
// names still exists, and the tree is searched afresh where it is gone.
std::string FindExisting(platform::FileSystem& fs, const ObjectIndex* index, const std::string& dir,
                         const std::string& file_name, DirList& dirs, const SearchLimits& limits = {});

}  // namespace engine
