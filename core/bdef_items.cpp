// The item list of the current definition: TBRDef's item methods, the view side
// of items_file.
#include "core/bdef.h"

#include <algorithm>
#include <cerrno>

#include "codec/safe_file.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace brisko {

// Reads the items file afresh on every call and answers true when item_covers holds for any stored
// record and the asked path. An items file that cannot be read is reported in a box and counts as
// not holding the item.
bool TBRDef::HasItem(const std::string& path) {
  auto items = read_items(ItemsPath);
  if (items.error) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s' (%s).", ItemsPath.c_str(), errno_text_of(items.error));
    return false;
  }
  for (const auto& r : items.records)
    if (item_covers(r.Path, path)) return true;
  return false;
}

bool TBRDef::AppendItem(uint32_t image, const std::string& display, const std::string& path) {
  if (ItemsPath.empty()) return false;
  auto items = read_items(ItemsPath);
  // A missing file (ENOENT) is taken as an empty list rather than refused; any other read error
  // stops the append.
  if (items.error && items.error != ENOENT) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s' (%s).", ItemsPath.c_str(), errno_text_of(items.error));
    return false;
  }
  // add_record gets the bytes read and good_end, the end of the last whole record, together with
  // the new encoded record. A nonzero result is an errno and makes the append return false.
  if (int err = add_record(ItemsPath, items.raw, items.good_end, encode_item_record(display, path, image))) {
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", ItemsPath.c_str(), errno_text_of(err));
    return false;
  }
  return true;
}

namespace {

// The item as the list shows it: a folder without its trailing '/'.
std::string item_display(const std::string& path) {
  std::string display = path;
  // The size check keeps the root: "/home/u/" shows as "/home/u", but "/" stays "/".
  if (display.size() > 1 && display.back() == '/') display.pop_back();
  return display;
}

}  // namespace

// Returns the message that refuses the path, or an empty string when it may be added.
std::string TBRDef::ItemRefusal(const std::string& path, const std::vector<std::string>& pending) {
  // Never cut to fit: a path the stored formats cannot hold is refused.
  if (path.size() > PATH_MAX_BYTES)
    return "ATENCION: La ruta '" + path + "' es demasiado larga (máximo " + std::to_string(PATH_MAX_BYTES) +
           " caracteres).";
  // The items file is made of lines: a line feed in a name would split the record.
  if (path.find('\n') != std::string::npos) return "ATENCION: La ruta '" + path + "' contiene caracteres no permitidos.";
  // The pending paths are checked with item_covers in the same way as the stored ones, and before
  // the file is read. Without an items file path, only pending is looked at.
  const bool taken = std::any_of(pending.begin(), pending.end(),
                                 [&](const std::string& p) { return item_covers(p, path); }) ||
                     (!ItemsPath.empty() && HasItem(path));
  if (taken)
    return "El elemento '" + item_display(path) + "' ya forma parte de esta definición de copia de seguridad.";
  return {};
}

void TBRDef::AddItem(const std::string& path, uint32_t image) {
  // An empty path, or a definition without an items file, is dropped silently, with no box.
  if (path.empty() || ItemsPath.empty()) return;
  const std::string refusal = ItemRefusal(path);
  if (!refusal.empty()) {
    WARNING_BOX("%s", refusal.c_str());
    return;
  }
  const std::string display = item_display(path);
  // The row goes into the list only after the record is written. A failed write has already shown
  // its box and adds no row.
  if (!AppendItem(image, display, path)) return;
  run_on_ui([&] {
    BDefV->Add({display, static_cast<int>(image), {}, 0, false});
    services().ws->ViewChanged(View::DefinitionItems);
  });
}

void TBRDef::RemoveSelectedItems() {
  std::vector<std::string> captions;
  // The captions are read on the UI thread, where the view lives; the file work runs outside it.
  run_on_ui([&] {
    for (size_t i : BDefV->Selected()) captions.push_back(BDefV->rows[i].caption);
  });
  if (captions.empty()) return;
  auto items = read_items(ItemsPath);
  if (items.error) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", ItemsPath.c_str(), errno_text_of(items.error));
    return;
  }
  // remove_items gets the captions, which are the display texts of the rows, not row indices.
  if (int err = remove_items(ItemsPath, items, captions)) {
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", ItemsPath.c_str(), errno_text_of(err));
    return;
  }
  run_on_ui([&] {
    // This runs only after the file was rewritten, and it drops the rows that are marked selected
    // at this point.
    std::erase_if(BDefV->rows, [](const ListRow& r) { return r.selected; });
    services().ws->ViewChanged(View::DefinitionItems);
  });
}
}  // namespace brisko
