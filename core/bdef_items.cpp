// The item list of the current definition: TBRDef's item methods, the view side
// of definition_items.
#include "core/bdef.h"

#include <cerrno>

#include "core/log.h"
#include "core/safe_file.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace brisko {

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
  if (items.error && items.error != ENOENT) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s' (%s).", ItemsPath.c_str(), errno_text_of(items.error));
    return false;
  }
  if (int err = add_record(ItemsPath, items.raw, items.good_end, encode_item_record(display, path, image))) {
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", ItemsPath.c_str(), errno_text_of(err));
    return false;
  }
  return true;
}

void TBRDef::AddItem(const std::string& path, uint32_t image) {
  if (path.empty() || ItemsPath.empty()) return;
  // Never cut to fit: a path the stored formats cannot hold is refused.
  if (path.size() > PATH_MAX_BYTES) {
    WARNING_BOX("ATENCION: La ruta '%s' es demasiado larga (máximo %d caracteres).", path.c_str(),
                static_cast<int>(PATH_MAX_BYTES));
    return;
  }
  // The items file is made of lines: a line feed in a name would split the record.
  if (path.find('\n') != std::string::npos) {
    WARNING_BOX("ATENCION: La ruta '%s' contiene caracteres no permitidos.", path.c_str());
    return;
  }
  std::string display = path;
  if (display.size() > 1 && display.back() == '/') display.pop_back();
  if (HasItem(path)) {
    WARNING_BOX("El elemento '%s' ya forma parte de esta definición de copia de seguridad.", display.c_str());
    return;
  }
  if (!AppendItem(image, display, path)) return;
  run_on_ui([&] {
    BDefV->Add({display, static_cast<int>(image), {}, 0, false});
    g().ws->ViewChanged(View::DefinitionItems);
  });
}

void TBRDef::RemoveSelectedItems() {
  std::vector<std::string> captions;
  run_on_ui([&] {
    for (size_t i : BDefV->Selected()) captions.push_back(BDefV->rows[i].caption);
  });
  if (captions.empty()) return;
  auto items = read_items(ItemsPath);
  if (items.error) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", ItemsPath.c_str(), errno_text_of(items.error));
    return;
  }
  if (int err = remove_items(ItemsPath, items, captions)) {
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", ItemsPath.c_str(), errno_text_of(err));
    return;
  }
  run_on_ui([&] {
    std::erase_if(BDefV->rows, [](const ListRow& r) { return r.selected; });
    g().ws->ViewChanged(View::DefinitionItems);
  });
}
}  // namespace brisko
