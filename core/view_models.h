#pragma once
// Plain models of list, drop-down, edit, check-box and tree views that the logic
// fills and the window renders; the logic never touches a widget. Models are
// changed and read on the user-interface thread only.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace brisko {

// Case-insensitive (ASCII) order, then bytes: the order of a sorted list control.
inline bool caption_less(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = lower(static_cast<unsigned char>(a[i]));
    int y = lower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// One row of a list view: its caption (first column), picture, further columns,
// the number it carries and whether it is selected.
struct ListRow {
  std::string caption;
  int image = -1;
  std::vector<std::string> sub;
  int64_t data = 0;
  bool selected = false;
};

struct ListViewModel {
  std::vector<ListRow> rows;
  bool sorted_by_caption = false;

  void Clear() { rows.clear(); }

  // Adds a row, at its place by caption when the view is sorted; returns its index.
  size_t Add(ListRow row) {
    if (!sorted_by_caption) {
      rows.push_back(std::move(row));
      return rows.size() - 1;
    }
    auto at = std::upper_bound(rows.begin(), rows.end(), row,
                               [](const ListRow& a, const ListRow& b) { return caption_less(a.caption, b.caption); });
    size_t index = static_cast<size_t>(at - rows.begin());
    rows.insert(at, std::move(row));
    return index;
  }

  std::vector<size_t> Selected() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].selected) out.push_back(i);
    return out;
  }

  // The first selected row, or -1.
  int FirstSelected() const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].selected) return static_cast<int>(i);
    return -1;
  }
};

// A drop-down list whose items are kept sorted.
struct ComboBoxModel {
  std::vector<std::string> items;
  int selected = -1;

  void Clear() {
    items.clear();
    selected = -1;
  }

  size_t Add(const std::string& item) {
    auto at = std::upper_bound(items.begin(), items.end(), item, caption_less);
    size_t index = static_cast<size_t>(at - items.begin());
    items.insert(at, item);
    if (selected >= static_cast<int>(index)) ++selected;
    return index;
  }

  // Index of the item equal to text byte for byte, or -1.
  int IndexOf(const std::string& text) const {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == text) return static_cast<int>(i);
    return -1;
  }

  // The selected item's text, empty when none is selected.
  std::string Text() const {
    if (selected < 0 || selected >= static_cast<int>(items.size())) return {};
    return items[static_cast<size_t>(selected)];
  }
};

struct EditModel {
  std::string text;
};

struct CheckBoxModel {
  bool checked = false;
};

struct TreeNode {
  std::string caption;
  int image = -1;
  int64_t data = 0;
  std::vector<TreeNode> children;
};

struct TreeViewModel {
  std::vector<TreeNode> roots;
  void Clear() { roots.clear(); }
};

}  // namespace brisko
