/*
 * Reads, encodes and prunes a definition's items file. read_items keeps the whole file in raw
 * along with each record's byte range. remove_items uses those ranges to rewrite the file by
 * copying the kept records byte for byte.
 */
#include "core/items_file.h"

#include "codec/safe_file.h"
#include "platform/little_endian.h"

namespace brisko {

RecordFile<ItemRecord> read_items(const std::string& path) {
  RecordFile<ItemRecord> f;
  f.error = read_whole_file(path, f.raw);
  if (f.error) {
    f.raw.clear();
    return f;
  }
  size_t pos = 0;
  while (pos < f.raw.size()) {
    ItemRecord r;
    r.offset = pos;
    size_t p = pos;
    // A record cut short (a missing newline, or fewer than 4 bytes for ImageIndex) ends the scan.
    // good_end stays at the last whole record, and remove_items never copies the cut bytes.
    if (!next_line(f.raw, p, r.Display) || !next_line(f.raw, p, r.Path) || f.raw.size() - p < 4) break;
    r.ImageIndex = get_u32le(bytes_at(f.raw, p));
    r.end = p + 4;
    pos = f.good_end = r.end;
    f.records.push_back(std::move(r));
  }
  return f;
}

std::string encode_item_record(const std::string& display, const std::string& path, uint32_t image) {
  std::string rec = display + "\n" + path + "\n";
  rec += u32le(image);
  return rec;
}

bool item_covers(const std::string& stored, const std::string& path) {
  if (stored.empty()) return false;
  // Example: stored "/data/" covers "/data/" and "/data/a.txt"; a stored text that is empty covers
  // nothing.
  if (stored.back() == '/') return path.compare(0, stored.size(), stored) == 0;
  return path == stored;
}

int remove_items(const std::string& items_path, const RecordFile<ItemRecord>& items,
                 const std::vector<std::string>& displays) {
  std::vector<bool> gone(items.records.size(), false);
  bool any = false;
  for (const auto& display : displays) {
    for (size_t i = 0; i < items.records.size(); ++i) {
      // A display text given twice removes the next record with that text, because the earlier
      // match is already marked gone.
      if (gone[i] || items.records[i].Display != display) continue;
      gone[i] = any = true;
      break;
    }
  }
  // With no match, the file is not rewritten.
  if (!any) return 0;
  std::string content;
  for (size_t i = 0; i < items.records.size(); ++i)
    if (!gone[i]) content.append(items.raw, items.records[i].offset, items.records[i].end - items.records[i].offset);
  return replace_file(items_path, content);
}

}  // namespace brisko
