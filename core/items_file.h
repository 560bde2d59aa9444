#pragma once
// A definition's items file ("name.items"): one record per item, in the order the
// items were added: the Display line, the Path line, then u32 ImageIndex. Usable
// from any thread: nothing here touches the window.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/record_file.h"

namespace brisko {

struct ItemRecord {
  std::string Display;
  std::string Path;
  uint32_t ImageIndex = 0;
  size_t offset = 0;
  size_t end = 0;
};

RecordFile<ItemRecord> read_items(const std::string& path);
std::string encode_item_record(const std::string& display, const std::string& path, uint32_t image);

// Whether a stored item covers the path: a folder item (ending in '/') covers
// itself and everything below, a file item only its own path.
bool item_covers(const std::string& stored, const std::string& path);

// Rewrites the items file without the first record of each display text in
// `displays` (one record per text). 0, or the errno of the rewrite.
int remove_items(const std::string& items_path, const RecordFile<ItemRecord>& items,
                 const std::vector<std::string>& displays);

}  // namespace brisko
