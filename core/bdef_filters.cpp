// The filters of the current definition and the user's named extension lists:
// TBRDef's filter methods, the view side of filters.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "codec/safe_file.h"
#include "core/bdef.h"
#include "core/input_checks.h"
#include "core/log.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace brisko {

namespace {

constexpr int FILTER_ROW_IMAGE = 25;

const ExtensionList* user_list(const TBRDef& def, const std::string& name) {
  for (const auto& u : def.UserFilters)
    if (u.Name == name) return &u.ExtList;
  return nullptr;
}

ListRow filter_row(const FilterRecord& f, size_t index) {
  return {f.Path, FILTER_ROW_IMAGE, {filter_row_text(f)}, static_cast<int64_t>(index), false};
}

// A folder filter (ending in '/') covers its own path and everything below it; a
// file filter only its own path. Case counts, as in the file system.
bool path_covered(const std::string& filter_path, const std::string& path) {
  if (filter_path.empty()) return false;
  if (filter_path.back() == '/') return path.compare(0, filter_path.size(), filter_path) == 0;
  return path == filter_path;
}

bool size_compares(uint64_t size, const FilterRecord& f) {
  switch (f.Comparison) {
    case CMP_GT: return size > f.Size;
    case CMP_GE: return size >= f.Size;
    case CMP_EQ: return size == f.Size;
    case CMP_LT: return size < f.Size;
    case CMP_LE: return size <= f.Size;
    default: return false;
  }
}

// The extension after the last '.' of the file name, lowered and between blanks,
// found in the list. No extension (or a dot only in a folder name) never matches.
bool extension_listed(const std::string& path, const ExtensionList& extensions) {
  auto list = extensions.snapshot();
  if (!list) return false;
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  if (path.size() - dot > 11) return false;  // more than 10 after the dot
  std::string key = " ";
  for (size_t i = dot + 1; i < path.size(); ++i) {
    char c = path[i];
    // A blank would let "x.doc txt" match two listed extensions at once.
    if (c == ' ') return false;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  key += ' ';
  return list->find(key) != std::string::npos;
}

void publish_rows(TBRDef& def, std::vector<ListRow>& rows) {
  run_on_ui([&] {
    def.FiltersView->Clear();
    for (auto& r : rows) def.FiltersView->Add(std::move(r));
    services().ws->ViewChanged(View::Filters);
  });
}

void user_filters_bad(const std::string& path, const char* why) {
  status_log(LOG_STAMPED, clRed, 1, "Error, fichero de filtros '%s' incorrecto (%s).", path.c_str(), why);
}

void user_filters_bad_extension(const std::string& path, const std::string& rest) {
  status_log(LOG_STAMPED, clRed, 1, "Error, fichero de filtros '%s' incorrecto (extensión no válida: %s).",
             path.c_str(), rest.c_str());
}

}  // namespace

bool filters_add(TBRDef& def) {
  if (def.FilterCount() >= MAX_FILTERS) {
    WARNING_BOX("ATENCION: No se pueden añadir más filtros.\r\nSe permite un máximo de %d filtros por definición.",
                MAX_FILTERS);
    return false;
  }
  if (def.FiltersPath.empty()) return false;
  FilterRecord& f = def.CurrentFilter;
  if (f.Type == FILTER_USER) {
    auto* list = user_list(def, f.Name);
    f.ExtList = list ? *list : ExtensionList();
  }
  // What loading would refuse never reaches the file.
  if (!filter_record_valid(f)) {
    WARNING_BOX("ATENCION: Filtro no válido para '%s'.", f.Path.c_str());
    return false;
  }

  const std::string& path = def.FiltersPath;
  struct stat st;
  size_t size = stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  if (def.FiltersLoadedFrom == path && size == def.FiltersEnd) {
    f.FileOffset = static_cast<uint32_t>(size);
    f.RecordLength = filter_record_length(f);
    if (int err = append_record(path, encode_filter_record(f))) {
      WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", path.c_str(), errno_text_of(err));
      return false;
    }
    def.FiltersEnd = size + f.RecordLength;
    filters_add_node(def);
    filters_append_record(def);
    return true;
  }
  // The file is not as loaded. The new record goes after its whole records; bytes
  // that could not be read (a torn record) would hide it and are dropped.
  std::string raw;
  int err = read_whole_file(path, raw);
  if (err == ENOENT) err = 0;
  if (!err) {
    size_t at = parse_filters(raw).good_end;
    f.FileOffset = static_cast<uint32_t>(at);
    f.RecordLength = filter_record_length(f);
    std::string rec = encode_filter_record(f);
    err = at == raw.size() ? append_record(path, rec) : replace_file(path, raw.substr(0, at) + rec);
  }
  if (err) {
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", path.c_str(), errno_text_of(err));
    return false;
  }
  filters_load(def);
  return true;
}

void filters_add_node(TBRDef& def) {
  ListRow row = filter_row(def.CurrentFilter, def.Filters.size());
  run_on_ui([&] {
    def.FiltersView->Add(std::move(row));
    services().ws->ViewChanged(View::Filters);
  });
}

void filters_append_record(TBRDef& def) {
  if (def.FilterCount() < MAX_FILTERS) def.Filters.push_back(def.CurrentFilter);
}

void filters_clear(TBRDef& def) { def.Filters.clear(); }

void filters_delete_selected(TBRDef& def) {
  std::vector<int64_t> chosen;
  run_on_ui([&] {
    for (size_t i : def.FiltersView->Selected()) chosen.push_back(def.FiltersView->rows[i].data);
  });
  if (chosen.empty() || def.FiltersPath.empty()) return;
  std::string raw;
  if (int err = read_whole_file(def.FiltersPath, raw)) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", def.FiltersPath.c_str(), errno_text_of(err));
    return;
  }
  // Every cut is made on the file as loaded, in one rewrite, so the order of the
  // rows does not matter. A file that changed since it was loaded is not cut: its
  // whole records must still end where they did, or records added behind the
  // table's back would be dropped with the unreadable tail.
  const bool as_loaded = def.FiltersLoadedFrom == def.FiltersPath && parse_filters(raw).good_end == def.FiltersEnd;
  size_t end = std::min(def.FiltersEnd, raw.size());
  std::vector<std::pair<size_t, size_t>> cuts;
  for (int64_t i : chosen) {
    if (i < 0 || i >= def.FilterCount()) continue;
    const FilterRecord& f = def.Filters[static_cast<size_t>(i)];
    if (!as_loaded || f.FileOffset + f.RecordLength > end || !filter_record_in_place(raw, f)) {
      WARNING_BOX("ATENCION: El fichero '%s' ha cambiado; se vuelven a cargar los filtros.", def.FiltersPath.c_str());
      filters_load(def);
      return;
    }
    cuts.emplace_back(f.FileOffset, f.FileOffset + f.RecordLength);
  }
  std::sort(cuts.begin(), cuts.end());
  std::string content;
  size_t at = 0;
  for (const auto& [from, to] : cuts) {
    if (from < at) continue;  // the same row twice
    content.append(raw, at, from - at);
    at = to;
  }
  content.append(raw, at, end - at);
  if (int err = replace_file(def.FiltersPath, content)) {
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", def.FiltersPath.c_str(), errno_text_of(err));
    return;
  }
  filters_load(def);
}

void filters_load(TBRDef& def) {
  filters_clear(def);
  def.FiltersLoadedFrom.clear();
  def.FiltersEnd = 0;
  std::vector<ListRow> rows;
  if (def.FiltersPath.empty() || !def.HasDefinitions()) {
    publish_rows(def, rows);
    return;
  }
  const std::string& path = def.FiltersPath;
  std::string raw;
  int err = read_whole_file(path, raw);
  if (err && err != ENOENT) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s,\"rb\") (%s).", path.c_str(), errno_text_of(err));
    publish_rows(def, rows);
    return;
  }
  ParsedFilters parsed = parse_filters(raw);
  def.FiltersLoadedFrom = path;
  def.FiltersEnd = parsed.good_end;
  for (int i = 0; i < parsed.invalid + (parsed.bad_frame ? 1 : 0); ++i)
    status_log(LOG_STAMPED, clRed, 1, "ERROR: Registro de filtro incorrecto en el fichero '%s'.", path.c_str());
  if (parsed.records.size() > static_cast<size_t>(MAX_FILTERS)) {
    status_log(LOG_STAMPED, clRed, 1,
               "ATENCION: No se cargan más filtros del fichero '%s'.\r\nSe permite un máximo de %d filtros por "
               "definición.",
               path.c_str(), MAX_FILTERS);
    parsed.records.resize(MAX_FILTERS);
  }
  for (auto& f : parsed.records) {
    if (f.Type == FILTER_USER) {
      auto* list = user_list(def, f.Name);
      if (list) f.ExtList = *list;
    }
    rows.push_back(filter_row(f, def.Filters.size()));
    def.Filters.push_back(std::move(f));
  }
  publish_rows(def, rows);
}

void user_filters_load(TBRDef& def) {
  def.UserFilters.clear();
  if (g().cfg.USER_FILTERS_FILE.empty()) return;
  const std::string path = program_path(g().cfg.USER_FILTERS_FILE);
  std::string raw;
  int err = read_whole_file(path, raw);
  if (err == ENOENT) return;
  if (err) {
    status_log(LOG_STAMPED, clRed, 1, "ERROR: fopen(%s,\"rb\") (%s).", path.c_str(), errno_text_of(err));
    return;
  }
  static const char name_end[] = {' ', '\0'};
  static const char blank[] = {' '};
  size_t pos = 0;
  // Text after the last line feed is not read. A bad line stops the reading there.
  for (size_t nl; (nl = raw.find('\n', pos)) != std::string::npos; pos = nl + 1) {
    std::string line = raw.substr(pos, nl - pos);
    if (line.size() + 1 < 3) return user_filters_bad(path, "línea demasiado corta");
    if (line.size() > USER_FILTER_LINE_MAX) return user_filters_bad(path, "línea demasiado larga");
    if (line.find('\0') != std::string::npos) return user_filters_bad(path, "nombre de filtro no válido");
    if (def.UserFilterCount() >= MAX_USER_FILTERS) return user_filters_bad(path, "demasiados filtros");
    const char* s = line.c_str();
    const char* stop = lex_upper_token(s, static_cast<int>(line.size()) + 1, name_end, 2);
    if (!stop) return user_filters_bad(path, "nombre de filtro no válido");
    FilterRecord u;
    size_t name_len = static_cast<size_t>(stop - s);
    u.Name = line.substr(0, name_len);
    if (name_len < line.size()) {
      // After the blank: extensions, each ended by a blank, up to the end of the line.
      size_t p = name_len + 1;
      do {
        const char* tok = lex_lower_token(s + p, static_cast<int>(line.size() - p) + 1, blank, 1);
        if (!tok) return user_filters_bad_extension(path, line.substr(p));
        p = static_cast<size_t>(tok - s) + 1;
      } while (p < line.size());
      u.ExtList = line.substr(name_len);
    }
    def.UserFilters.push_back(std::move(u));
  }
}

bool user_filters_save(TBRDef& def) {
  if (def.UserFilters.empty() || g().cfg.USER_FILTERS_FILE.empty()) return true;
  const std::string path = program_path(g().cfg.USER_FILTERS_FILE);
  std::string content;
  for (const auto& u : def.UserFilters) content += u.Name + u.ExtList.value_or("") + "\n";
  if (int err = replace_file(path, content)) {
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", path.c_str(), errno_text_of(err));
    return false;
  }
  return true;
}

const FilterRecord* filter_match(const TBRDef& def, const std::string& path) {
  // The file is examined once, and only after a path test held.
  enum { UNKNOWN, REGULAR, OTHER, FAILED } state = UNKNOWN;
  int stat_errno = 0;
  uint64_t size = 0;
  for (const auto& f : def.Filters) {
    if (!path_covered(f.Path, path)) continue;
    if (f.Type == FILTER_EXCLUDE) return &f;
    if (state == UNKNOWN) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) {
        stat_errno = errno;
        state = (stat_errno == ENOENT || stat_errno == ENOTDIR) ? OTHER : FAILED;
      } else {
        state = S_ISREG(st.st_mode) ? REGULAR : OTHER;
        size = static_cast<uint64_t>(st.st_size);
      }
    }
    if (state == FAILED && f.Type == FILTER_SIZE) {
      status_log(LOG_CONTINUE, clRed, 1, "ERROR: stat(%s) (%s).", path.c_str(), errno_text_of(stat_errno));
      continue;
    }
    if (state != REGULAR) continue;
    if (f.Type == FILTER_SIZE) {
      if (size_compares(size, f)) return &f;
      continue;
    }
    if (extension_listed(path, f.ExtList)) return &f;
  }
  return nullptr;
}

}  // namespace brisko
