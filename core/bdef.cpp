#include "core/bdef.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "codec/safe_file.h"
#include "core/folders.h"
#include "core/log.h"
#include "core/record_edit.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace brisko {

namespace {

std::string trim_controls(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}

// The maximum of full copies as typed: one or two decimal digits, nothing else.
std::optional<uint32_t> max_full_from_text(const std::string& text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

}  // namespace

TBRDef::TBRDef(ListViewModel* bdefv, ListViewModel* historv, ComboBoxModel* bdefl1, ListViewModel* filtersview)
    : BDefV(bdefv), HistorV(historv), BDefL1(bdefl1), FiltersView(filtersview) {
  user_filters_load(*this);
  LoadDefinitions(0);
}

void delete_bdef(TBRDef* def) { delete def; }

bool TBRDef::HasDefinitions() const {
  bool any = false;
  run_on_ui([&] { any = !BDefL1->items.empty(); });
  return any;
}

bool TBRDef::Listed(const std::string& name) const {
  bool listed = false;
  run_on_ui([&] { listed = BDefL1->IndexOf(name) >= 0; });
  return listed;
}

void TBRDef::SetPaths(const std::string& name) {
  CurrentName = name;
  if (name.empty()) {
    ItemsPath = BackupsPath = SchedPath = FiltersPath = PosPath = "";
    return;
  }
  ItemsPath = definition_file(name, ".items");
  BackupsPath = definition_file(name, ".backups");
  SchedPath = definition_file(name, ".sched");
  FiltersPath = definition_file(name, ".filters");
  PosPath = definition_file(name, ".pos");
}

void TBRDef::ShowMaxFull() {
  std::string text = std::to_string(g().max_full_copies);
  run_on_ui([&] {
    g().views.MaxFull.text = text;
    services().ws->ViewChanged(View::MaxFull);
  });
}

std::string TBRDef::AskName(const std::string& prompt) {
  for (;;) {
    std::string answer;
    bool given = false;
    run_on_ui([&] { given = services().ws->QueryText("Definición de Copia de Seguridad", prompt, answer); });
    if (!given) return {};
    answer = trim_controls(answer);
    NameProblem problem = definition_name_problem(answer);
    if (problem == NameProblem::Empty) return {};
    if (problem != NameProblem::None) {
      WARNING_BOX("%s", name_problem_text(problem).c_str());
      continue;
    }
    if (Listed(answer)) {
      WARNING_BOX("La definición de copia de seguridad '%s' ya existe.\nPor favor, eliga otro nombre.", answer.c_str());
      continue;
    }
    return answer;
  }
}

bool TBRDef::Create(const std::string& name, uint32_t id, uint32_t max) {
  // The name becomes part of file paths: only a checked, unused one goes further.
  if (definition_name_problem(name) != NameProblem::None) return false;
  if (Listed(name)) return false;

  make_path_dirs(definition_list_path());
  // The files first, then the list record, so that a failure leaves no listed
  // definition without files; files made here are removed again on failure.
  std::vector<std::string> made;
  auto undo = [&made] {
    for (const auto& f : made) unlink(f.c_str());
  };
  for (const char* ext : {".items", ".backups", ".sched", ".filters"}) {
    std::string path = definition_file(name, ext);
    bool created = false;
    if (int err = create_if_missing(path, &created)) {
      undo();
      WARNING_BOX("ERROR: fopen(%s,\"wb\") (%s).", path.c_str(), errno_text_of(err));
      return false;
    }
    if (created) made.push_back(path);
  }
  if (int err = add_definition(name, id, max)) {
    undo();
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", definition_list_path().c_str(),
                errno_text_of(err));
    return false;
  }

  run_on_ui([&] {
    BDefL1->selected = static_cast<int>(BDefL1->Add(name));
    services().ws->ViewChanged(View::DefinitionList);
  });
  Select();
  current_def_id = id;
  g().max_full_copies = max;
  LoadHistory();
  LoadSchedule();
  filters_load(*this);
  ShowMaxFull();
  return true;
}

bool TBRDef::Rename(const std::string& new_name) {
  if (!HasDefinitions() || CurrentName.empty()) return false;
  if (definition_name_problem(new_name) != NameProblem::None || new_name == CurrentName) return false;
  if (Listed(new_name)) return false;
  const std::string old_name = CurrentName;

  // Move every file without replacing one that exists; on a failure put back the
  // ones moved, so the definition stays whole under its old name.
  std::vector<std::pair<std::string, std::string>> moved;
  auto undo = [&moved] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) move_no_replace(it->second, it->first);
  };
  for (const char* ext : DEFINITION_FILE_EXTS) {
    std::string from = definition_file(old_name, ext);
    std::string to = definition_file(new_name, ext);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) continue;  // a file it does not have
    if (int err = move_no_replace(from, to)) {
      undo();
      WARNING_BOX("ATENCION: No se pudo renombrar el fichero '%s' como '%s' (%s).", from.c_str(), to.c_str(),
                  errno_text_of(err));
      return false;
    }
    moved.emplace_back(from, to);
  }

  // One rewrite of the list drops the old record and adds the new one at the end,
  // with the same id and maximum.
  uint32_t id = 0;
  uint32_t max = g().max_full_copies;
  RecordEdit edit = rename_definition(old_name, new_name, id, max);
  int err = edit.read_error ? edit.read_error : edit.write_error;
  if (err) {
    undo();
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", definition_list_path().c_str(),
                errno_text_of(err));
    return false;
  }

  for (const char* ext : {".items", ".backups", ".sched", ".filters"}) {
    std::string path = definition_file(new_name, ext);
    if (int e = create_if_missing(path))
      WARNING_BOX("ERROR: fopen(%s,\"wb\") (%s).", path.c_str(), errno_text_of(e));
  }
  current_def_id = id;
  g().max_full_copies = max;
  Reload(0, new_name);
  return true;
}

bool TBRDef::Delete() {
  if (!HasDefinitions() || CurrentName.empty()) return false;
  RecordEdit edit = remove_definition(CurrentName);
  if (edit.read_error && edit.read_error != ENOENT) {
    WARNING_BOX("ATENCION: No se pudo abrir el fichero '%s': %s", definition_list_path().c_str(),
                errno_text_of(edit.read_error));
    return false;
  }
  if (edit.write_error) {
    // The definition stays listed, so its files stay too.
    WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", definition_list_path().c_str(),
                errno_text_of(edit.write_error));
    return false;
  }
  // A history handle left open by a backup run does not keep the name: the file is
  // unlinked, its data goes when the handle closes.
  remove_definition_files(CurrentName);
  LoadDefinitions(0);
  return true;
}

void TBRDef::LoadDefinitions(uint32_t id) { Reload(id, ""); }

void TBRDef::Reload(uint32_t id, const std::string& prefer_name) {
  auto list = read_definition_list();
  const std::string list_path = definition_list_path();
  if (list.error && list.error != ENOENT)
    WARNING_BOX("ATENCION: Error leyendo del fichero '%s' (%s).", list_path.c_str(), errno_text_of(list.error));
  // Names in the Windows program's encoding are read as such and kept in UTF-8 from
  // now on, with the files named after them.
  if (has_windows1252_names(list))
    if (int err = rewrite_definition_list_in_utf8(list))
      WARNING_BOX("ATENCION: Error escribiendo en el fichero '%s' (%s).", list_path.c_str(), errno_text_of(err));
  std::vector<std::string> names;
  std::string remembered = prefer_name;
  bool bad_name = false;
  for (const auto& r : list.records) {
    // A name that could not have been given here (hand-edited) would name paths
    // outside the definitions folder: it is not listed.
    if (definition_name_problem(r.Name) != NameProblem::None) {
      bad_name = true;
      continue;
    }
    if (id == 0 && names.empty()) g().max_full_copies = r.MaxFullCopies;
    if (id != 0 && r.DefId == id && remembered.empty()) {
      remembered = r.Name;
      g().max_full_copies = r.MaxFullCopies;
    }
    names.push_back(r.Name);
  }
  if (list.torn()) WARNING_BOX("ATENCION: Error leyendo del fichero '%s' (%s).", list_path.c_str(), read_error_text(0));
  if (bad_name)
    WARNING_BOX("ATENCION: Error leyendo del fichero '%s' (%s).", list_path.c_str(), "nombre de definición no válido");

  run_on_ui([&] {
    BDefV->Clear();
    HistorV->Clear();
    BDefL1->Clear();
    for (const auto& n : names) BDefL1->Add(n);
    int at = BDefL1->IndexOf(remembered);
    BDefL1->selected = at >= 0 ? at : (BDefL1->items.empty() ? -1 : 0);
    services().ws->ViewChanged(View::DefinitionItems);
    services().ws->ViewChanged(View::History);
    services().ws->ViewChanged(View::DefinitionList);
  });
  Select();
  LoadHistory();
  LoadSchedule();
  filters_load(*this);
  LoadMaxFullCopies();
  ShowMaxFull();
}

void TBRDef::Select() {
  std::string name;
  run_on_ui([&] { name = BDefL1->Text(); });
  SetPaths(name);

  std::vector<ListRow> rows;
  bool torn = false;
  if (!name.empty()) {
    auto items = read_items(ItemsPath);
    for (const auto& r : items.records) rows.push_back({r.Display, static_cast<int>(r.ImageIndex), {}, 0, false});
    torn = items.torn();
  }
  run_on_ui([&] {
    BDefV->Clear();
    for (auto& r : rows) BDefV->Add(std::move(r));
    services().ws->ViewChanged(View::DefinitionItems);
  });
  if (torn) WARNING_BOX("ATENCION: Error leyendo del fichero '%s' (%s).", ItemsPath.c_str(), read_error_text(0));

  if (g().cfg.NOD32_SCAN != 0) {
    bool on = !name.empty() && file_has_line(name, program_path("etc\\bdef\\nod32.txt"));
    run_on_ui([&] {
      g().views.CheckBoxNod32_1.checked = on;
      services().ws->ViewChanged(View::Nod32Box);
    });
  }
}

namespace {

enum class Lookup { Found, Missing, Failed };

// One record of the definition list, for the lookups. A list that cannot be opened,
// or that is torn before the record was met, gives its red line (same line, day
// log) and Failed.
Lookup lookup_definition(const std::function<bool(const DefListRecord&)>& match, DefListRecord& out) {
  auto list = read_definition_list();
  if (list.error) {
    status_log(LOG_CONTINUE, clRed, 1, "Error abriendo el fichero '%s' (%s).\r\n", definition_list_path().c_str(),
               errno_text_of(list.error));
    return Lookup::Failed;
  }
  for (const auto& r : list.records) {
    if (!match(r)) continue;
    out = r;
    return Lookup::Found;
  }
  if (list.torn()) {
    status_log(LOG_CONTINUE, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", definition_list_path().c_str(),
               read_error_text(0));
    return Lookup::Failed;
  }
  return Lookup::Missing;
}

}  // namespace

bool TBRDef::LoadId() {
  current_def_id = 0;
  DefListRecord r;
  Lookup found = lookup_definition([&](const DefListRecord& d) { return d.Name == CurrentName; }, r);
  if (found == Lookup::Found) current_def_id = r.DefId;
  return found != Lookup::Failed;
}

std::string TBRDef::NameById(uint32_t id) {
  DefListRecord r;
  if (lookup_definition([&](const DefListRecord& d) { return d.DefId == id; }, r) != Lookup::Found) return {};
  return r.Name;
}

bool TBRDef::LoadMaxFullCopies() {
  // With no definition listed there is nothing to read: not an error.
  if (CurrentName.empty()) {
    g().max_full_copies = 0;
    return false;
  }
  DefListRecord r;
  Lookup found = lookup_definition([&](const DefListRecord& d) { return d.Name == CurrentName; }, r);
  if (found == Lookup::Failed) g().max_full_copies = 0;
  if (found == Lookup::Found) g().max_full_copies = r.MaxFullCopies;
  return found != Lookup::Failed;
}

void TBRDef::SaveMaxFullCopies() {
  if (!HasDefinitions() || CurrentName.empty()) return;
  std::string text;
  run_on_ui([&] { text = g().views.MaxFull.text; });
  // The field is never rewritten here: that would drop the user's selection and
  // cursor between two keys. A text that is no number is not stored.
  const std::optional<uint32_t> typed = max_full_from_text(text);
  if (!typed) return;
  g().max_full_copies = *typed;

  const std::string path = definition_list_path();
  RecordEdit edit = set_definition_max(CurrentName, g().max_full_copies);
  if (edit.read_error)
    status_log(LOG_STAMPED, clRed, 1, "Error abriendo el fichero '%s' (%s).\r\n", path.c_str(),
               errno_text_of(edit.read_error));
  else if (edit.write_error)
    status_log(LOG_STAMPED, clRed, 1, "Error escribiendo en el fichero '%s' (%s).\r\n", path.c_str(),
               errno_text_of(edit.write_error));
  else if (!edit.found && edit.torn)
    status_log(LOG_STAMPED, clRed, 1, "Error leyendo del fichero '%s' (%s).\r\n", path.c_str(), read_error_text(0));
}

uint32_t TBRDef::PruneFullCopies(uint32_t count, uint64_t running_chain) {
  const uint32_t max = g().max_full_copies;
  if (max == 0 || max >= count) return count;
  // Without a deletion worker (a tool, a test) nothing can be removed.
  if (!services().delete_oldest_full) return count;
  while (count > max) {
    status_log(LOG_STAMPED, clMaroon, 1,
               "ATENCION: Superado el máximo de copias completas. Borrando copia completa más antigua del servidor.");
    // A copy that could not go (the server, an unreadable or unwritable history)
    // would come back as the oldest each time: the pruning stops there.
    if (!services().delete_oldest_full(BackupsPath, running_chain)) return count;
    --count;
  }
  return count;
}

}  // namespace brisko
