// brisko-bdef: makes a backup definition and adds items to it from a script,
// through the same definitions code as the window:
//
//   brisko-bdef --folder DIR --name NAME [--max-full N] PATH...
//
// NAME is created in the program folder DIR when it does not exist (N full copies
// kept, 3 unless given), then each PATH is added (a folder with a trailing '/').
// What the window refuses is refused with its message on standard error, and the
// exit status is 1; 2 is a command line that cannot be used.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bdef.h"
#include "core/globals.h"
#include "core/window_services.h"

namespace {

using namespace brisko;

// Pictures of the item list: a folder, a file.
constexpr uint32_t PICTURE_FOLDER = 7;
constexpr uint32_t PICTURE_FILE = 9;
constexpr uint32_t DEFAULT_MAX_FULL = 3;

// No window: every box is printed on standard error and counted, red status lines
// are printed too.
class ConsoleWindow : public NullWindowServices {
 public:
  void StatusInsert(const std::string&, const std::string& text, TColor colour) override {
    if (colour == clRed && !text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
  }
  void StatusReplaceTail(const std::string&, TColor) override {}
  void InfoBox(const std::string& text) override {
    ++boxes;
    std::fputs(text.c_str(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  }
  int boxes = 0;
};

struct Args {
  std::string folder;
  std::string name;
  uint32_t max_full = DEFAULT_MAX_FULL;
  std::vector<std::string> paths;
};

int usage(const char* why) {
  std::fprintf(stderr, "brisko-bdef: %s\nuso: brisko-bdef --folder CARPETA --name NOMBRE [--max-full N] RUTA...\n", why);
  return 2;
}

// 0..99, as the window's two-digit field holds.
bool parse_max_full(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 2) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  out = static_cast<uint32_t>(std::stoul(text));
  return true;
}

// Empty when the command line is usable, else why not.
std::string parse_args(int argc, char** argv, Args& a) {
  bool only_paths = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (only_paths || arg.rfind("--", 0) != 0) {
      a.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_paths = true;
      continue;
    }
    if (i + 1 >= argc) return "falta el valor de " + arg;
    std::string value = argv[++i];
    if (arg == "--folder") {
      a.folder = value;
    } else if (arg == "--name") {
      a.name = value;
    } else if (arg == "--max-full") {
      if (!parse_max_full(value, a.max_full)) return "--max-full admite de 0 a 99";
    } else {
      return "opción desconocida " + arg;
    }
  }
  if (a.folder.empty()) return "falta --folder";
  if (a.name.empty()) return "falta --name";
  return {};
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the definition current: the listed one of that name, else a new one.
// false after its refusal was printed.
bool select_or_create(TBRDef& bdef, const Args& a, ConsoleWindow& window) {
  ComboBoxModel& box = *bdef.BDefL1;
  int at = box.IndexOf(a.name);
  if (at >= 0) {
    box.selected = at;
    bdef.Select();
    return true;
  }
  NameProblem problem = definition_name_problem(a.name);
  if (problem != NameProblem::None) {
    window.InfoBox(name_problem_text(problem) + "\n");
    return false;
  }
  return bdef.Create(a.name, 0, a.max_full);
}

// Adds one path as the window's content list would; false when it was refused.
bool add_path(TBRDef& bdef, const std::string& given, ConsoleWindow& window) {
  std::string path = absolute_path(given);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    window.InfoBox("ATENCION: No se pudo abrir el elemento '" + path + "' (" + std::strerror(errno) + ").\n");
    return false;
  }
  bool folder = S_ISDIR(st.st_mode);
  if (folder && path.back() != '/') path += '/';
  int before = window.boxes;
  bdef.AddItem(path, folder ? PICTURE_FOLDER : PICTURE_FILE);
  return window.boxes == before;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  std::string why = parse_args(argc, argv, a);
  if (!why.empty()) return usage(why.c_str());
  std::string folder = absolute_path(a.folder);
  if (!is_folder(folder)) return usage(("no existe la carpeta " + folder).c_str());

  auto* globals = new Globals();  // lives until the process ends, like the program's
  globals->program_dir = folder;
  static ConsoleWindow window;
  globals->ws = &window;
  set_globals(globals);

  auto& v = globals->views;
  TBRDef bdef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
  if (!select_or_create(bdef, a, window)) return 1;
  bool refused = false;
  for (const auto& p : a.paths) refused = !add_path(bdef, p, window) || refused;
  return refused ? 1 : 0;
}
