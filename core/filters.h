#pragma once
// Exclusion filters and the user's named extension lists as records: what a
// filter is, its row text, its checks and its image in the filters file. TBRDef
// keeps the current definition's tables and files (bdef_filters.cpp).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brisko {

enum FilterType : uint32_t {
  FILTER_EXCLUDE = 0,     // the path itself, folder or file
  FILTER_SIZE = 1,        // files whose size compares true with Size
  FILTER_EXTENSIONS = 2,  // files whose extension is in the filter's own list
  FILTER_USER = 3,        // files whose extension is in a named user filter's list
};

// Size comparisons of FILTER_SIZE: ">", ">=", "=", "<", "<=".
enum FilterComparison : uint8_t { CMP_GT = 0, CMP_GE = 1, CMP_EQ = 2, CMP_LT = 3, CMP_LE = 4 };

constexpr int MAX_FILTERS = 128;
constexpr int MAX_USER_FILTERS = 256;
// Bytes of a record's fixed image in the filters file (after its length word).
constexpr uint32_t FILTER_IMAGE_SIZE = 56;
// Longest text after the image that a filters-file record may carry.
constexpr uint32_t FILTER_MAX_TEXT = 8192;
// Longest user-filter line, line feed excluded.
constexpr size_t USER_FILTER_LINE_MAX = 1683;
// Paths keep within the 260-byte buffers of the stored formats.
constexpr size_t PATH_MAX_BYTES = 259;

// An extension list (" doc txt ", each extension between blanks) or none. Copies
// share one list: a user filter owns its list and the filters that name it hold
// copies, so they follow its edits at once. Assigning a text makes a list of one's
// own; edit() changes the shared one. Readers take a snapshot, so an edit on the
// window's thread never changes a string a backup is reading.
class ExtensionList {
 public:
  ExtensionList() : ExtensionList(std::nullopt) {}
  ExtensionList(std::optional<std::string> text);
  ExtensionList(std::string text) : ExtensionList(std::optional<std::string>(std::move(text))) {}
  ExtensionList(const char* text) : ExtensionList(std::optional<std::string>(text)) {}

  // The list now; null for none.
  std::shared_ptr<const std::string> snapshot() const;
  std::optional<std::string> text() const;
  std::string value_or(const std::string& none) const { return text().value_or(none); }
  explicit operator bool() const { return snapshot() != nullptr; }
  // Changes the list for every holder of it.
  void edit(std::optional<std::string> text);

 private:
  struct Cell {
    mutable std::mutex mutex;
    std::shared_ptr<const std::string> text;
  };
  std::shared_ptr<Cell> cell_;
};

// One filter. In the filters file: u32 TotalLength, then the 56-byte image
// (FileOffset, RecordLength, Name[20], Type, Size, Comparison, 15 reserved bytes),
// then Path and, for FILTER_EXTENSIONS, ExtList, each NUL-terminated.
struct FilterRecord {
  uint32_t FileOffset = 0;
  uint32_t RecordLength = 0;
  std::string Name;  // FILTER_USER: the user filter's name; also a user filter's own name
  uint32_t Type = FILTER_EXCLUDE;
  uint64_t Size = 0;
  uint8_t Comparison = CMP_GT;
  // FILTER_EXTENSIONS: its own list. FILTER_USER: the named user filter's list,
  // shared with it (none when no user filter has the name). A user filter: its list.
  ExtensionList ExtList;
  std::string Path;  // a folder ends in '/', covering everything below it
};

// The text of a filter's row in the filter list ("EXCLUIR", "EXCLUIR FICHEROS > 1.00 KB"...).
std::string filter_row_text(const FilterRecord& f);

// True when the record is one that loading accepts; filters_add refuses the others.
bool filter_record_valid(const FilterRecord& f);

// " doc txt ": a blank, then extensions of 1 to 10 of a-z and 0-9 each followed by a
// blank. An empty text and a lone blank are empty lists.
bool extension_list_valid(const std::string& list);

// The record as stored, with its FileOffset.
std::string encode_filter_record(const FilterRecord& f);

// Bytes of the record as stored, its length word included.
uint32_t filter_record_length(const FilterRecord& f);

// The records of a filters file. A record that cannot be delimited (a torn or
// malformed one) stops the reading: good_end is where the whole records end. A
// delimited record that is not valid is left out and counted.
struct ParsedFilters {
  std::vector<FilterRecord> records;
  size_t good_end = 0;
  bool bad_frame = false;
  int invalid = 0;
};
ParsedFilters parse_filters(const std::string& raw);

// The stored record at f's offset is f's (the file is as the table says).
bool filter_record_in_place(const std::string& raw, const FilterRecord& f);

}  // namespace brisko
