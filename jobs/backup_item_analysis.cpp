#include "jobs/backup_item_analysis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "codec/delta.h"
#include "codec/file_attributes.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/file_io.h"
#include "platform/spill_sink.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"

namespace brisko {

namespace {

std::string without_trailing_slash(const std::string& name) {
  if (name.size() > 1 && name.back() == '/') return name.substr(0, name.size() - 1);
  return name;
}

void remove_temp(const char* name) { ::unlink(program_path(name).c_str()); }

class Lines {
 public:
  // Formatted into the same room as the backup thread's LogText, so showing the
  // text later gives exactly the line the thread would have written.
  void Add(int mode, TColor colour, int to_file, const char* fmt, ...) __attribute__((format(printf, 5, 6))) {
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    lines_.push_back(AnalysisLine{false, mode, colour, to_file, text});
  }
  void AddDirect(int mode, TColor colour, int to_file, std::string text) {
    lines_.push_back(AnalysisLine{true, mode, colour, to_file, std::move(text)});
  }
  std::vector<AnalysisLine> Take() { return std::move(lines_); }

 private:
  std::vector<AnalysisLine> lines_;
};

// The stored version's signature is no longer needed.
void drop_signature(BlockItem& item) {
  if (item.SignatureInFile) remove_temp(item.SigName);
  item.SignatureInFile = false;
  item.Signature = {};
}

// The delta of the item's file against its signature; the entry's action by the
// result. Signature and delta stay in memory unless large; only a delta to be sent
// is written to its file. Returns with the signature dropped unless a file could not
// be opened.
void decide_by_delta(BlockItem& item, const std::string& name, const std::string& path, Lines& out) {
  const std::string shown = escape_percent(name);
  FilePtr base(open_regular_file(path));
  if (!base) {
    out.Add(LOG_STAMPED, clRed, 1, "[Error abriendo el fichero base '%s' (%s)]", shown.c_str(), errno_text());
    item.Task->Action = ACTION_OPEN_ERROR;
    return;
  }
  FilePtr sig;
  if (item.SignatureInFile) {
    sig.reset(std::fopen(program_path(item.SigName).c_str(), "rbe"));
    if (!sig) {
      out.Add(LOG_STAMPED, clRed, 1, "[Error abriendo el fichero de firmas '%s' (%s)]", item.SigName, errno_text());
      item.Task->Action = ACTION_OPEN_ERROR;
      return;
    }
  }
  SpillSink delta(program_path(item.DltName), ITEM_IN_MEMORY_MAX);
  FilePtr dlt(delta.Open());
  if (!dlt) {
    out.Add(LOG_STAMPED, clRed, 1, "[Error abriendo el fichero delta '%s' (%s)]", item.DltName, errno_text());
    item.Task->Action = ACTION_OPEN_ERROR;
    return;
  }

  std::string failure;
  const int64_t stored = stored_size_for_delta(item.StoredSize);
  int r = sig ? compute_delta(sig.get(), base.get(), dlt.get(), stored, &failure)
              : compute_delta(item.Signature, base.get(), dlt.get(), stored, &failure);
  // Its own line: it would read as the end of whatever line is pending.
  if (r == DELTA_SOURCE_FAILED)
    out.AddDirect(LOG_STAMPED, clRed, 1,
                  format_text(LOG_TEXT_MAX, "Error, leyendo del fichero '%s' (%s).", name.c_str(), failure.c_str()));
  else if (r < 0)
    out.AddDirect(LOG_STAMPED, clRed, 1, failure);
  sig.reset();
  drop_signature(item);
  base.reset();
  dlt.reset();
  if (r == 0) delta.Spill();
  delta.Finish();
  if (r == 0 && delta.OpenError()) {
    out.Add(LOG_STAMPED, clRed, 1, "[Error abriendo el fichero delta '%s' (%s)]", item.DltName,
            errno_text_of(delta.OpenError()));
    item.Task->Action = ACTION_OPEN_ERROR;
    return;
  }
  // A delta that cannot be written whole is no delta.
  if (delta.WriteError() && r == 0) r = -1;
  if (r != 0 && delta.Spilled()) remove_temp(item.DltName);
  if (r == 1) {
    item.Task->Action = ACTION_IDENTICAL;
  } else if (r < 0) {
    item.Task->Action = ACTION_ERROR;
  } else {
    item.Task->Action = ACTION_DELTA;
  }
}

}  // namespace

std::vector<AnalysisLine> analyze_block_item(BlockItem& item, const std::string& name) {
  Lines out;
  const std::string path = without_trailing_slash(name);
  struct stat st;
  const bool have_stat = ::stat(path.c_str(), &st) == 0;
  if (!have_stat) {
    out.Add(LOG_CONTINUE, clOrange, 0, "[No se pudo obtener atributos]");
    out.Add(LOG_CONTINUE, clOrange, 0, "[No se pudo obtener fecha de última modificación]");
  }
  item.Task->Attributes = have_stat ? file_attributes(st) : 0;
  item.Task->Time = have_stat ? file_time(st) : 0;

  if (item.Answer != REPLY_OK) return out.Take();
  // Its signature could not be kept: the line was written when it arrived.
  if (item.Task->Action == ACTION_OPEN_ERROR) return out.Take();
  decide_by_delta(item, name, path, out);
  return out.Take();
}

}  // namespace brisko
