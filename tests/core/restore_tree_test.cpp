// The restore browser's model: entries placed under their folders, sorted, with the
// placeholder of a folder that has entries; a node's prefix from its ancestors; the
// file list's rows.
#include <gtest/gtest.h>

#include <string>

#include "core/restore_tree.h"
#include "core/views.h"

namespace brisko {
namespace {

// Builds an entry with the given path, children flag and version id. The size 42 and the stamp,
// shown as 2026/12/12 10:15:30, are the same for every entry.
RestoreItem entry(const std::string& path, uint8_t has_children = 0, uint64_t id = 1) {
  RestoreItem i;
  i.Path = path;
  i.VersionId = id;
  i.HasChildren = has_children;
  i.Size = 42;
  i.BackupStamp = 20261212101530ull;
  return i;
}

// The captions of a node's children, in order.
std::vector<std::string> texts(const RestoreNode& n) {
  std::vector<std::string> out;
  for (const auto& c : n.Children) out.push_back(c->Text);
  return out;
}

// Paths are split into nodes under a "/" drive node. A file goes into its folder's Data as a
// version rather than becoming a node. A folder entry with HasChildren set gets a "-" placeholder
// child.
TEST(RestoreTreeTest, EntriesGoUnderTheirFoldersSortedWithThePlaceholderOfAFolderWithEntries) {
  RestoreTree tree;
  RestoreNode* root = tree.AddRoot("Copia COMPLETA: [a - b]", IMAGE_COPY);
  restore_tree_add(*root, entry("/home/u/zeta/", 1));
  restore_tree_add(*root, entry("/home/u/Alpha/", 0));
  restore_tree_add(*root, entry("/home/u/b.txt", 0, 7));
  restore_tree_add(*root, entry("/home/u/b.txt", 0, 8));

  // The root's only child is "/", whatever paths are added.
  ASSERT_EQ(texts(*root), std::vector<std::string>{"/"});
  RestoreNode* slash = root->Child("/");
  EXPECT_EQ(slash->Image, IMAGE_DRIVE);
  RestoreNode* u = slash->Child("home")->Child("u");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->Image, IMAGE_FOLDER);
  EXPECT_EQ(u->SelectedImage, IMAGE_FOLDER_OPEN);
  // b.txt is not a child node; siblings are sorted, with "Alpha" before "zeta".
  EXPECT_EQ(texts(*u), (std::vector<std::string>{"Alpha", "zeta"}));
  EXPECT_EQ(texts(*u->Child("zeta")), std::vector<std::string>{"-"});
  // Alpha has HasChildren 0, so it gets no placeholder.
  EXPECT_TRUE(u->Child("Alpha")->Children.empty()) << "no entries of its own: no placeholder";
  // The folder of the two versions holds them in order, without a name of its own.
  ASSERT_TRUE(u->Data);
  // u's Data came into being for b.txt's versions before u had an entry of its own.
  EXPECT_TRUE(u->Data->Name.empty());
  ASSERT_EQ(u->Data->Versions.size(), 2u);
  // The versions keep the order they were added in, 7 then 8.
  EXPECT_EQ(u->Data->Versions[0]->VersionId, 7u);
  EXPECT_EQ(u->Data->Versions[1]->VersionId, 8u);
  // Its own entry, arriving later, names it and keeps the versions.
  restore_tree_add(*root, entry("/home/u/", 1));
  EXPECT_EQ(u->Data->Name, "/home/u/");
  EXPECT_EQ(u->Data->Versions.size(), 2u);
  // u's own entry carries HasChildren 1, which adds "-" and sorts it first.
  EXPECT_EQ(texts(*u), (std::vector<std::string>{"-", "Alpha", "zeta"}));
}

// restore_node_prefix builds the path from the node's ancestors. The root gives "", the drive
// gives "/", and each folder adds its name and a "/".
TEST(RestoreTreeTest, ANodeWithoutItsOwnEntryTakesItsPrefixFromItsAncestors) {
  RestoreTree tree;
  RestoreNode* root = tree.AddRoot("Copia", IMAGE_COPY);
  restore_tree_add(*root, entry("/srv/data/docs/", 1));
  restore_tree_add(*root, entry("/srv/data/docs/sub/x.txt"));
  RestoreNode* slash = root->Child("/");
  RestoreNode* srv = slash->Child("srv");
  RestoreNode* docs = srv->Child("data")->Child("docs");
  RestoreNode* sub = docs->Child("sub");
  EXPECT_EQ(restore_node_prefix(*root), "");
  EXPECT_EQ(restore_node_prefix(*slash), "/");
  EXPECT_EQ(restore_node_prefix(*srv), "/srv/");
  EXPECT_EQ(restore_node_prefix(*docs), "/srv/data/docs/");
  ASSERT_TRUE(sub->Data) << "it holds a file but has no entry of its own";
  EXPECT_EQ(restore_node_prefix(*sub), "/srv/data/docs/sub/");
  // Holds tells whether a node belongs to this tree. After Clear, even the old root does not.
  EXPECT_TRUE(tree.Holds(sub));
  tree.Clear();
  EXPECT_FALSE(tree.Holds(root));
}

// The caption is the last path component, with a folder's trailing "/" dropped. The three
// sub-columns are the size, the backup stamp and the file time.
TEST(RestoreTreeTest, AFileRowShowsNameSizeStampAndKeepsItsTime) {
  ListViewModel list;
  RestoreItem f = entry("/home/u/informe.pdf");
  // A file time of 0 still fills the 19-character date column.
  f.Time = 0;
  add_restore_file_row(list, f, false);
  RestoreItem d = entry("/home/u/carpeta/");
  add_restore_file_row(list, d, true);
  ASSERT_EQ(list.rows.size(), 2u);
  EXPECT_EQ(list.rows[0].caption, "informe.pdf");
  EXPECT_EQ(list.rows[0].image, IMAGE_FILE);
  ASSERT_EQ(list.rows[0].sub.size(), 3u);
  EXPECT_EQ(list.rows[0].sub[0], "42");
  EXPECT_EQ(list.rows[0].sub[1], "2026/12/12 10:15:30");
  EXPECT_EQ(list.rows[0].sub[2].size(), 19u);
  // The row's data holds the item's address as an integer, so the row refers to f and not to a
  // copy.
  EXPECT_EQ(reinterpret_cast<const RestoreItem*>(static_cast<intptr_t>(list.rows[0].data)), &f);
  EXPECT_EQ(list.rows[1].caption, "carpeta");
  EXPECT_EQ(list.rows[1].image, IMAGE_FOLDER);
}

// Stamps come from the server: one that is no date and time shows "!".
TEST(RestoreTreeTest, AStampThatIsNoDateShowsAMark) {
  // The stamp is read as digits YYYYMMDDhhmmss. Any field out of range gives "!" instead of a
  // date.
  struct Case {
    uint64_t stamp;
    const char* shown;
  } cases[] = {
      {20261212101530ull, "2026/12/12 10:15:30"},
      {0, "!"},
      {20261312101530ull, "!"},   // month 13
      {20261200101530ull, "!"},   // day 0
      {20261212241530ull, "!"},   // hour 24
      {20261212106030ull, "!"},   // minute 60
      {~0ull, "!"},
      {99991231235959ull, "9999/12/31 23:59:59"},
  };
  for (const Case& c : cases) {
    ListViewModel list;
    RestoreItem f = entry("/a");
    f.BackupStamp = c.stamp;
    // The largest 32-bit file time.
    f.Time = 0xFFFFFFFFu;
    add_restore_file_row(list, f, false);
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].sub[1], c.shown) << c.stamp;
    // sub[2] is the file-time column.
    EXPECT_EQ(list.rows[0].sub[2].size(), 19u) << "the largest file time is still a date";
  }
}

}  // namespace
}  // namespace brisko
