#pragma once
// Tree nodes that own the record they carry. The record goes with its node, so no
// node can ever point at a record that was freed; freeing the records of a branch
// leaves its nodes with none rather than with a dangling one.
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <memory>
#include <utility>

namespace brisko {

template <typename Record>
class RecordNode : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;

  Record* Data() const { return record_.get(); }
  void SetData(std::unique_ptr<Record> record) { record_ = std::move(record); }
  void FreeData() { record_.reset(); }

 private:
  std::unique_ptr<Record> record_;
};

// Frees the records of every descendant of node (its own is left).
template <typename Record>
void free_node_data_tree(QTreeWidgetItem* node) {
  if (!node) return;
  for (int i = 0; i < node->childCount(); ++i) {
    QTreeWidgetItem* child = node->child(i);
    free_node_data_tree<Record>(child);
    if (auto* owner = dynamic_cast<RecordNode<Record>*>(child)) owner->FreeData();
  }
}

// Frees the record of every node of the tree.
template <typename Record>
void free_all_node_data(QTreeWidget* tree) {
  if (!tree) return;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree->topLevelItem(i);
    free_node_data_tree<Record>(top);
    if (auto* owner = dynamic_cast<RecordNode<Record>*>(top)) owner->FreeData();
  }
}

}  // namespace brisko
