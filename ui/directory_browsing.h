#pragma once
// The file-system browsers of the main window: the source tree SrcDir with its
// file list SrcFiles on the "Definición" page, and the destination tree DstDir of
// the "Restauración" page. The roots "Mi PC" and "Unidades de Red" hold the
// mounted drives; folders are read when opened and forgotten when closed.
//
// Every node and row carries a TDirMD whose Name is its full path (a folder's ends
// in '/'). Nothing here ever opens an entry that is not a regular file or a
// folder, and a link to a folder is shown but never descended, as the backup walk
// treats it.
#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "core/restore_tree.h"
#include "platform/mount_table.h"
#include "ui/tree_records.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace brisko {

using BrowseNode = RecordNode<TDirMD>;

// Record names of the two roots.
inline constexpr const char* kMyPcName = "MiPC";
inline constexpr const char* kNetworkName = "NetDRV";

// The path a node or row carries; empty when it has no record.
std::string record_path(const QTreeWidgetItem* item);

// Empties the tree and builds its two roots with the drives below them.
void fsnav_fill_drives(QTreeWidget* tree, const std::vector<MountedDrive>& drives);
// Gives the node an expansion mark exactly when its folder holds a folder.
void fsnav_probe_children(QTreeWidgetItem* node);
// Adds the node's sub-folders as children, sorted; a root's children are only sorted.
void fsnav_expand_node(QTreeWidget* tree, QTreeWidgetItem* node);
// Forgets a closed folder's children, so the next opening reads it afresh; a root
// keeps its drives.
void fsnav_collapse_node(QTreeWidgetItem* node);
// Fills the file list with the entries of the tree's selected folder.
void fsnav_list_files(QTreeWidget* tree, QTreeWidget* files);
// The current node of DstDir (below the roots) becomes the restore destination.
void fsnav_choose_destination(QTreeWidget* tree, QLabel* label);

// The browsers wired to the trees of the two pages.
class DirectoryBrowsing : public QObject {
  Q_OBJECT

 public:
  DirectoryBrowsing(QTreeWidget* src_dir, QTreeWidget* src_files, QTreeWidget* dst_dir, QLabel* dst_dir_label);

  // SrcDir, then DstDir, from the drives mounted now.
  void FillDriveTrees();
  // Where the drives come from (the machine's mount table unless replaced).
  void SetDriveSource(std::function<std::vector<MountedDrive>()> source) { drives_ = std::move(source); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidget* src_dir_;
  QTreeWidget* src_files_;
  QTreeWidget* dst_dir_;
  QLabel* dst_dir_label_;
  std::function<std::vector<MountedDrive>()> drives_;
};

}  // namespace brisko
