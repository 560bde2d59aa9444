/*
 * Builds the restore browser's folder tree from server items, and the list rows for those items.
 * restore_tree_add walks down from a root, or creates, one node per folder component of an item's
 * path, and sorts a node's children after each insert. A folder item fills its node's TDirMD and
 * may add a single placeholder child. A file item is appended as a version to the Data of its
 * folder's node. Nodes own their children through unique_ptr, so sorting moves only pointers and
 * node addresses stay valid.
 */
#include "core/restore_tree.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/format.h"
#include "core/view_models.h"

namespace brisko {

namespace {

// The folder components of a path: the root "/" first, then each name that a '/'
// ends ("/a/b/c.txt" and "/a/b/" alike give "/", "a", "b").
std::vector<std::string> folder_components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back("/");
    start = 1;
  }
  // Repeated slashes give no empty names: "//a//" yields "/" and "a". A last name without a
  // closing '/' is dropped.
  for (size_t cut = path.find('/', start); cut != std::string::npos; cut = path.find('/', start)) {
    if (cut > start) out.push_back(path.substr(start, cut - start));
    start = cut + 1;
  }
  return out;
}

// The server's stamps are shown only when they are a date and time; anything else
// is "!", never a failure or a made-up date.
std::string shown_backup_stamp(uint64_t stamp) {
  // The stamp is read as decimal digits YYYYMMDDhhmmss; for example, 120000 gives month 0 and is
  // shown as "!".
  const uint64_t year = stamp / 10000000000ULL, month = stamp / 100000000ULL % 100, day = stamp / 1000000ULL % 100;
  const uint64_t hour = stamp / 10000ULL % 100, minute = stamp / 100ULL % 100, second = stamp % 100;
  // A second of 60 is accepted.
  if (year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return "!";
  return format_stamp(stamp);
}

std::string shown_file_time(uint32_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // A year above 9999 would not fit the four-digit field, so it shows "!" like a failed
  // conversion.
  if (!localtime_r(&t, &tm) || tm.tm_year + 1900 > 9999) return "!";
  char when[64];
  std::snprintf(when, sizeof when, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return when;
}

// A depth-first search of the whole subtree, so Holds costs time in proportion to the tree's size.
bool holds(const RestoreNode& node, const RestoreNode* target) {
  if (&node == target) return true;
  for (const auto& c : node.Children)
    if (holds(*c, target)) return true;
  return false;
}

}  // namespace

RestoreNode* RestoreNode::Child(const std::string& text) const {
  for (const auto& c : Children)
    if (c->Text == text) return c.get();
  return nullptr;
}

RestoreNode* RestoreNode::AddChild(const std::string& text, int image, int selected_image) {
  auto node = std::make_unique<RestoreNode>();
  node->Text = text;
  node->Image = image;
  node->SelectedImage = selected_image;
  node->Parent = this;
  Children.push_back(std::move(node));
  return Children.back().get();
}

void RestoreNode::SortChildren() {
  // The sort is stable, so children with equal captions keep their order of insertion.
  std::stable_sort(Children.begin(), Children.end(),
                   [](const auto& a, const auto& b) { return caption_less(a->Text, b->Text); });
}

RestoreNode* RestoreTree::AddRoot(const std::string& text, int image) {
  auto node = std::make_unique<RestoreNode>();
  node->Text = text;
  node->Image = node->SelectedImage = image;
  Roots.push_back(std::move(node));
  return Roots.back().get();
}

bool RestoreTree::Holds(const RestoreNode* node) const {
  for (const auto& r : Roots)
    if (holds(*r, node)) return true;
  return false;
}

void restore_tree_add(RestoreNode& root, const RestoreItem& item) {
  RestoreNode* at = &root;
  for (const std::string& name : folder_components(item.Path)) {
    RestoreNode* next = at->Child(name);
    if (!next) {
      // Direct children of the root show the drive image, both selected and unselected.
      const bool top = at == &root;
      next = at->AddChild(name, top ? IMAGE_DRIVE : IMAGE_FOLDER, top ? IMAGE_DRIVE : IMAGE_FOLDER_OPEN);
      at->SortChildren();
    }
    at = next;
  }
  if (item.IsFolder()) {
    // Data may already exist from file versions added earlier; the folder's fields are
    // overwritten, but its Versions are kept.
    if (!at->Data) at->Data = std::make_unique<TDirMD>();
    TDirMD& d = *at->Data;
    d.Name = item.Path;
    d.VersionId = item.VersionId;
    d.BackupStamp = item.BackupStamp;
    d.Size = item.Size;
    d.Attributes = item.Attributes;
    d.Time = item.Time;
    // Only a HasChildren of exactly 1 adds the placeholder, and only once per node.
    if (item.HasChildren == 1 && !at->Child(RESTORE_PLACEHOLDER)) {
      at->AddChild(RESTORE_PLACEHOLDER, IMAGE_FOLDER, IMAGE_FOLDER);
      at->SortChildren();
    }
    return;
  }
  // Data created for a file keeps an empty Name, so restore_node_prefix falls back to the texts of
  // the node's ancestors.
  if (!at->Data) at->Data = std::make_unique<TDirMD>();
  at->Data->Versions.push_back(std::make_unique<RestoreItem>(item));
}

std::string restore_node_prefix(const RestoreNode& node) {
  if (node.Data && !node.Data->Name.empty()) return node.Data->Name;
  if (!node.Parent) return {};
  std::string above = restore_node_prefix(*node.Parent);
  // The root's own text is never included: for "/" then "a" then "b" below the root, the prefixes
  // are "/", "/a/" and "/a/b/".
  if (above.empty()) return node.Text == "/" ? "/" : node.Text + "/";
  return above + node.Text + "/";
}

void add_restore_file_row(ListViewModel& list, const RestoreItem& item, bool folder) {
  std::string name = item.Path;
  // A trailing '/' is dropped first, so "/a/b/" shows as "b".
  if (!name.empty() && name.back() == '/') name.pop_back();
  size_t cut = name.rfind('/');
  if (cut != std::string::npos) name = name.substr(cut + 1);
  ListRow row;
  row.caption = name;
  row.image = folder ? IMAGE_FOLDER : IMAGE_FILE;
  row.sub.push_back(std::to_string(static_cast<unsigned long>(item.Size)));
  row.sub.push_back(shown_backup_stamp(item.BackupStamp));
  row.sub.push_back(shown_file_time(item.Time));
  // The row holds the item's address, so the RestoreItem must outlive the row.
  row.data = static_cast<int64_t>(reinterpret_cast<intptr_t>(&item));
  list.Add(std::move(row));
}

}  // namespace brisko
