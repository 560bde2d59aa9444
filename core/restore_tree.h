#pragma once
// The restore browser's model: the entries of a stored copy's listing as items, the
// folder nodes that hold them, and the file list of one folder. The restore worker
// fills it and the window draws it; both change and read it on the user-interface
// thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/restore_list.h"

namespace brisko {

struct ListViewModel;

// What a folder node knows: its own entry (once listed) and the file versions
// directly inside it.
struct TDirMD {
  TDirMD() = default;
  explicit TDirMD(std::string name) : Name(std::move(name)) {}

  std::string Name;  // the folder's path ending in '/'; empty while it holds only files
  uint64_t VersionId = 0;
  uint64_t BackupStamp = 0;
  uint32_t Size = 0;
  uint32_t Attributes = 0;
  uint32_t Time = 0;
  std::vector<std::unique_ptr<RestoreItem>> Versions;
  uint8_t Loaded = 0;  // its own listing has been asked for
};

// Pictures of the shared image list.
constexpr int IMAGE_DRIVE = 3;
constexpr int IMAGE_FOLDER = 7;
constexpr int IMAGE_FOLDER_OPEN = 8;
constexpr int IMAGE_FILE = 9;
constexpr int IMAGE_COPY = 10;

// The text of the child that makes a folder expandable before its own listing.
constexpr const char* RESTORE_PLACEHOLDER = "-";

struct RestoreNode {
  std::string Text;
  int Image = -1;
  int SelectedImage = -1;
  std::unique_ptr<TDirMD> Data;
  RestoreNode* Parent = nullptr;
  std::vector<std::unique_ptr<RestoreNode>> Children;
  bool Expanded = false;

  // The child whose text equals text exactly, or null.
  RestoreNode* Child(const std::string& text) const;
  RestoreNode* AddChild(const std::string& text, int image, int selected_image);
  // Children sorted by text (this level only).
  void SortChildren();
};

struct RestoreTree {
  std::vector<std::unique_ptr<RestoreNode>> Roots;
  RestoreNode* Selected = nullptr;

  RestoreNode* AddRoot(const std::string& text, int image);
  void Clear() {
    Selected = nullptr;
    Roots.clear();
  }
  // Whether node is one of this tree's nodes now (a job's node may be gone).
  bool Holds(const RestoreNode* node) const;
};

// Places one listed entry under root: folders down its path are found or made (the
// root folder "/" first), a folder entry gives its node its own data (and the
// placeholder child when it has entries), a file entry joins its folder's versions.
void restore_tree_add(RestoreNode& root, const RestoreItem& item);

// The path of a node's folder: its own entry's when it has one, else made from the
// nearest ancestor with one and the texts below it. Empty for the copy's own node.
std::string restore_node_prefix(const RestoreNode& node);

// One row of the file list for an entry (the row's data is the item's address).
void add_restore_file_row(ListViewModel& list, const RestoreItem& item, bool folder);

}  // namespace brisko
