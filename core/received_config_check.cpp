/*
 * Checks received configuration files in the order the program relies on them, and returns the
 * first problem it finds as that file's rel and a reason. The parameter file is read over a copy
 * of the running values, so its LICENSE1 and LICENSE3 names decide which received key files get
 * checked. The definition list is then read from where it will stand, received or local. Of the
 * files of its validly named definitions, only those that were received are checked.
 */
#include "core/received_config_check.h"

#include <cerrno>
#include <filesystem>
#include <optional>

#include "codec/cfg_format.h"
#include "codec/keystore_format.h"
#include "codec/record_file.h"
#include "codec/safe_file.h"
#include "core/definition_list.h"
#include "core/filters.h"
#include "core/globals.h"
#include "core/history_file.h"
#include "core/items_file.h"
#include "core/sched_record.h"
#include "platform/errors.h"

namespace brisko {

namespace {

constexpr const char* DEFINITION_LIST_REL = "etc/bdef/bdef";

std::string normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

// The received file that will stand at a program path, however the path is written.
const ReceivedConfigFile* received_at(const std::vector<ReceivedConfigFile>& files, const std::string& rel) {
  // Both sides are joined to the program folder and normalized lexically, so "etc//bdef/./bdef"
  // matches "etc/bdef/bdef".
  const std::string wanted = normal(program_path(rel));
  for (const ReceivedConfigFile& f : files)
    if (normal(program_path(f.rel)) == wanted) return &f;
  return nullptr;
}

// The path the program will read a file from once the received ones are in place.
std::string path_to_be(const std::vector<ReceivedConfigFile>& files, const std::string& rel) {
  const ReceivedConfigFile* f = received_at(files, rel);
  return f ? f->temp : program_path(rel);
}

std::optional<std::string> key_file_problem(const std::string& path) {
  uint8_t block[KEY_BLOCK_SIZE];
  KeyFileError e = read_key_file(path, block, sizeof block);
  if (!e) return std::nullopt;
  // A key file read that found no data is reported with code 0, like a torn file, not with
  // ENODATA's text.
  return read_error_text(e.step == KeyFileError::READ && e.err == ENODATA ? 0 : e.err);
}

std::optional<std::string> list_problem(const RecordFile<DefListRecord>& list) {
  if (list.error) return read_error_text(list.error);
  if (list.torn()) return read_error_text(0);
  for (const auto& r : list.records)
    if (definition_name_problem(r.Name) != NameProblem::None) return std::string("nombre de definición no válido");
  return std::nullopt;
}

// A definition's file as the definitions page reads it when it selects it.
std::optional<std::string> definition_file_problem(const std::string& ext, const std::string& path) {
  if (ext == ".items" && read_items(path).torn()) return read_error_text(0);
  if (ext == ".backups" && read_history(path).torn()) return read_error_text(0);
  if (ext == ".sched") {
    ScheduleFile s = read_schedule_file(path);
    // Only these schedule states fail the check; any other state passes.
    if (s.state == ScheduleFileState::WrongSize) return std::string("tamaño no válido");
    if (s.state == ScheduleFileState::ReadFailed || s.state == ScheduleFileState::StatFailed)
      return read_error_text(s.error);
  }
  if (ext == ".filters") {
    std::string raw;
    if (int err = read_whole_file(path, raw)) return read_error_text(err);
    if (parse_filters(raw).bad_frame) return std::string("registro no válido");
  }
  return std::nullopt;
}

}  // namespace

ConfigProblem check_received_config(const std::vector<ReceivedConfigFile>& files) {
  // Reading goes into a copy, so the check never changes g().cfg.
  CfgValues values = g().cfg;
  if (const ReceivedConfigFile* param = received_at(files, PARAM_FILE)) {
    std::string err = cfg_read(param->temp, values);
    if (!err.empty()) return {param->rel, err};
  }
  for (const std::string* license : {&values.LICENSE1, &values.LICENSE3}) {
    // An empty name checks nothing, and a key file that was not received keeps its local copy
    // unchecked.
    if (license->empty()) continue;
    if (const ReceivedConfigFile* f = received_at(files, *license))
      if (auto why = key_file_problem(f->temp)) return {f->rel, *why};
  }
  const ReceivedConfigFile* list_file = received_at(files, DEFINITION_LIST_REL);
  // The list is read even when it was not received, because the one that will be in place decides
  // which definition files are checked.
  const RecordFile<DefListRecord> list = read_definition_list(path_to_be(files, DEFINITION_LIST_REL));
  // Problems in a local list are not reported; only a received list can fail here.
  if (list_file)
    if (auto why = list_problem(list)) return {list_file->rel, *why};
  for (const auto& r : list.records) {
    // Invalid names are skipped, since a received list holding one has already failed above.
    if (definition_name_problem(r.Name) != NameProblem::None) continue;
    for (const char* ext : {".items", ".backups", ".sched", ".filters"}) {
      // A definition "x" gives "etc/bdef/x.items", "etc/bdef/x.backups", "etc/bdef/x.sched" and
      // "etc/bdef/x.filters".
      const ReceivedConfigFile* f = received_at(files, "etc/bdef/" + r.Name + ext);
      if (!f) continue;
      if (auto why = definition_file_problem(ext, f->temp)) return {f->rel, *why};
    }
  }
  // An empty rel converts to false, meaning that no file failed.
  return {};
}

}  // namespace brisko
