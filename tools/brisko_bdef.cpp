// brisko-bdef: makes a backup definition and adds items to it from a script,
// through the same definitions code as the window:
//
//   brisko-bdef --folder DIR --name NAME [--max-full N] [--] PATH...
//
// NAME is created in the program folder DIR when it does not exist (N full copies
// kept, 3 unless given), then each PATH is added (a folder with a trailing '/').
// Every path is checked before anything is written: what the window would refuse
// is refused with its message on standard error, nothing changes and the exit
// status is 1; 2 is a command line that cannot be used.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/brisko_version.h"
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

constexpr const char* kUsage = "uso: brisko-bdef --folder CARPETA --name NOMBRE [--max-full N] [--] RUTA...\n";

constexpr const char* kHelp =
    "Crea la definición de copia NOMBRE en la carpeta de programa CARPETA del cliente\n"
    "cuando no existe, y le añade cada RUTA (un fichero o una carpeta con todo su contenido).\n"
    "Comprueba todas las rutas antes de escribir: si rechaza alguna, no cambia nada.\n"
    "\n"
    "  --folder CARPETA  la carpeta de programa del cliente\n"
    "  --name NOMBRE     el nombre de la definición\n"
    "  --max-full N      copias completas que conserva una definición nueva, de 0 a 99 (3)\n"
    "  --                lo que sigue son rutas, aunque empiecen por --\n"
    "  -h, --help        muestra esta ayuda y termina\n"
    "  -v, --version     muestra la versión y termina\n"
    "\n"
    "Termina con 0 cuando lo ha hecho, con 1 cuando rechaza algo (el motivo, en la salida\n"
    "de errores) y con 2 cuando la línea de órdenes no sirve.\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "brisko-bdef: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// --help and --version are answered before anything else; after "--" every
// argument is a path.
bool answer_help_or_version(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsage, kHelp);
      return true;
    }
    if (arg == "--version" || arg == "-v") {
      std::printf("brisko-bdef %s\n", BRISKO_VERSION_TEXT);
      return true;
    }
  }
  return false;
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
  // A definition is made for what it copies: a line without a path is a mistake.
  if (a.paths.empty()) return "falta RUTA";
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

struct Item {
  std::string path;  // absolute, a folder with a trailing '/'
  bool folder = false;
};

// The paths as items; each one that does not exist is refused with a box.
std::vector<Item> read_items(const std::vector<std::string>& given, ConsoleWindow& window) {
  std::vector<Item> items;
  for (const auto& g : given) {
    Item item{absolute_path(g)};
    struct stat st;
    if (stat(item.path.c_str(), &st) != 0) {
      window.InfoBox("ATENCION: No se pudo abrir el elemento '" + item.path + "' (" + std::strerror(errno) + ").\n");
      continue;
    }
    item.folder = S_ISDIR(st.st_mode);
    if (item.folder && item.path.back() != '/') item.path += '/';
    items.push_back(item);
  }
  return items;
}

// What the definition (the current one, or a new one when `is_new`) would refuse,
// each with a box. Writes nothing.
void check_all(TBRDef& bdef, const Args& a, bool is_new, const std::vector<Item>& items, ConsoleWindow& window) {
  if (is_new) {
    NameProblem problem = definition_name_problem(a.name);
    if (problem != NameProblem::None) window.InfoBox(name_problem_text(problem) + "\n");
  }
  std::vector<std::string> pending;
  for (const Item& item : items) {
    std::string refusal = bdef.ItemRefusal(item.path, pending);
    if (!refusal.empty()) window.InfoBox(refusal);
    pending.push_back(item.path);
  }
}

std::string count_text(size_t n) { return std::to_string(n) + (n == 1 ? " elemento" : " elementos"); }

}  // namespace

int main(int argc, char** argv) {
  if (answer_help_or_version(argc, argv)) return 0;
  Args a;
  std::string why = parse_args(argc, argv, a);
  if (!why.empty()) return usage(why);
  std::string folder = absolute_path(a.folder);
  if (!is_folder(folder)) return usage("no existe la carpeta " + folder);

  auto* globals = new Globals();  // lives until the process ends, like the program's
  globals->program_dir = folder;
  static ConsoleWindow window;
  services().ws = &window;
  services().globals = globals;

  auto& v = globals->views;
  TBRDef bdef(&v.BDefV, &v.HistorV, &v.BDefL1, &v.FiltersView);
  ComboBoxModel& box = *bdef.BDefL1;
  const int listed = box.IndexOf(a.name);
  if (listed >= 0) {
    box.selected = listed;
    bdef.Select();
  }
  const bool is_new = listed < 0;
  const std::vector<Item> items = read_items(a.paths, window);
  check_all(bdef, a, is_new, items, window);
  if (window.boxes > 0) return 1;

  if (is_new && !bdef.Create(a.name, 0, a.max_full)) return 1;
  for (const Item& item : items) {
    bdef.AddItem(item.path, item.folder ? PICTURE_FOLDER : PICTURE_FILE);
    if (window.boxes > 0) return 1;  // a write failed; its box says why
  }
  if (is_new) {
    std::printf("Creada la definición '%s' con %s.\n", a.name.c_str(), count_text(items.size()).c_str());
  } else {
    std::printf("%s %s a la definición '%s'.\n", items.size() == 1 ? "Añadido" : "Añadidos",
                count_text(items.size()).c_str(), a.name.c_str());
  }
  return 0;
}
