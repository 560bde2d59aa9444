// What each name of a block becomes once the server has answered: its attributes
// and time for the task list, and for a file with a stored version, a delta, an
// identical file, or the whole file again.
#include <sys/stat.h>
#include <unistd.h>

#include "core/delta.h"
#include "core/file_attributes.h"
#include "core/format.h"
#include "core/log.h"
#include "jobs/backup_thread.h"
#include "protocol/backup_ops.h"
#include "protocol/comm_thread.h"

namespace brisko {

namespace {

std::string without_trailing_slash(const std::string& name) {
  if (name.size() > 1 && name.back() == '/') return name.substr(0, name.size() - 1);
  return name;
}

void remove_temp(const char* name) { ::unlink(program_path(name).c_str()); }

}  // namespace

void TBackupThread::AnalyzeAnswers() {
  Log(LOG_STAMPED, clBlue, 0, "Analizando respuestas ...");
  // The deltas may take long with no exchange: keep the session alive meanwhile.
  keepalive_switch(true, true);
  const std::vector<std::string> names = Session.Block.Names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (Terminated()) {
      keepalive_switch(false);
      return;
    }
    ItemCursor = &Session.BlockItems[i];
    AnalyzeItem(*ItemCursor, names[i]);
  }
  keepalive_switch(false);
  Log(LOG_CONTINUE, clGreen, 0, " OK");
}

void TBackupThread::AnalyzeItem(BlockItem& item, const std::string& name) {
  const std::string path = without_trailing_slash(name);
  struct stat st;
  const bool have_stat = ::stat(path.c_str(), &st) == 0;
  if (!have_stat) {
    Log(LOG_CONTINUE, clOrange, 0, "[No se pudo obtener atributos]");
    Log(LOG_CONTINUE, clOrange, 0, "[No se pudo obtener fecha de última modificación]");
  }
  item.Task->Attributes = have_stat ? file_attributes(st) : 0;
  item.Task->Time = have_stat ? file_time(st) : 0;

  if (item.Answer != REPLY_OK) return;
  // Its signature could not be kept: the line was written when it arrived.
  if (item.Task->Action == ACTION_OPEN_ERROR) return;
  if (have_stat && S_ISREG(st.st_mode) &&
      must_send_whole(static_cast<uint64_t>(st.st_size), item.StoredSize)) {
    remove_temp(item.SigName);
    item.Task->Action = ACTION_FULL;
    return;
  }

  const std::string shown = escape_percent(name);
  FilePtr base(open_regular_file(path));
  if (!base) {
    Log(LOG_STAMPED, clRed, 1, "[Error abriendo el fichero base '%s' (%s)]", shown.c_str(), errno_text());
    item.Task->Action = ACTION_OPEN_ERROR;
    return;
  }
  FilePtr sig(std::fopen(program_path(item.SigName).c_str(), "rbe"));
  if (!sig) {
    Log(LOG_STAMPED, clRed, 1, "[Error abriendo el fichero de firmas '%s' (%s)]", item.SigName, errno_text());
    item.Task->Action = ACTION_OPEN_ERROR;
    return;
  }
  FilePtr dlt(std::fopen(program_path(item.DltName).c_str(), "w+be"));
  if (!dlt) {
    Log(LOG_STAMPED, clRed, 1, "[Error abriendo el fichero delta '%s' (%s)]", item.DltName, errno_text());
    item.Task->Action = ACTION_OPEN_ERROR;
    return;
  }

  int r = compute_delta(sig.get(), base.get(), dlt.get(), item.StoredSize);
  sig.reset();
  remove_temp(item.SigName);
  base.reset();
  // A delta that cannot be written whole is no delta.
  if (std::fflush(dlt.get()) != 0 && r == 0) r = -1;
  dlt.reset();
  if (r == 1) {
    remove_temp(item.DltName);
    item.Task->Action = ACTION_IDENTICAL;
  } else if (r < 0) {
    remove_temp(item.DltName);
    item.Task->Action = ACTION_ERROR;
  } else {
    item.Task->Action = ACTION_DELTA;
  }
}

}  // namespace brisko
