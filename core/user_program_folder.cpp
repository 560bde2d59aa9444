/*
 * Sets up a per-user program folder for an installed client. It finds the install prefix from the
 * programs' folder and picks the folder under XDG_DATA_HOME or HOME. It creates that folder with a
 * tools subfolder and symbolic links into the installed tree, and it lists the account files the
 * user must copy in by hand. Folders and links already present are kept, so preparation can run on
 * every start. The account file names come from the default parameter text, so they follow
 * whatever that text names.
 */
#include "core/user_program_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "codec/cfg_format.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace brisko {

namespace {

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_or_dangles(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Makes every folder of an absolute path; false with errno when one cannot be made.
bool make_folders(const std::string& path) {
  // cut starts at 0, so the first search skips a leading '/'. Each pass makes the prefix up to the
  // next '/', and the last pass, with cut at npos, makes the whole path: for /a/b that is /a, then
  // /a/b.
  size_t cut = 0;
  do {
    cut = path.find('/', cut + 1);
    const std::string folder = path.substr(0, cut);
    // A prefix ending in '/' comes from a doubled slash and names a folder already handled. EEXIST
    // is accepted for any entry, so the closing is_folder check is what rejects an existing
    // non-folder at the end.
    if (folder.back() != '/' && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  } while (cut != std::string::npos);
  return is_folder(path);
}

std::string failure(const std::string& what, const std::string& path) {
  // errno is saved before the message is built, because building it may change errno.
  const int err = errno;
  return "No se puede crear " + what + " " + path + ": " + errno_text_of(err);
}

// The value of NAME in the parameter file add-user writes, as a native path.
std::string default_cfg_value(const std::string& name) {
  std::istringstream lines(cfg_default_text("127.0.0.1", 7950));
  std::string line;
  while (std::getline(lines, line)) {
    // rfind at position 0 is a prefix test: only lines starting with NAME and a space match.
    if (line.rfind(name + " ", 0) != 0) continue;
    std::string value = line.substr(name.size() + 1);
    // A trailing '\r' is dropped, so a line ending in CRLF gives the same value as one ending in
    // LF.
    if (!value.empty() && value.back() == '\r') value.pop_back();
    return native_path(value);
  }
  return {};
}

}  // namespace

std::string installed_prefix(const std::string& dir) {
  const std::string bin = "/" BRISKO_INSTALL_BINDIR;
  // dir must end in '/' plus the bindir and have something before it; with bindir "bin",
  // /usr/local/bin yields /usr/local, but only when the brisko data folder exists under it.
  if (dir.size() <= bin.size() || dir.compare(dir.size() - bin.size(), bin.size(), bin) != 0) return {};
  std::string prefix = dir.substr(0, dir.size() - bin.size());
  return is_folder(prefix + "/" BRISKO_INSTALL_DATADIR "/brisko") ? prefix : std::string();
}

std::string user_program_dir(const char* xdg_data_home, const char* home) {
  // A relative XDG_DATA_HOME is no value at all.
  if (xdg_data_home && xdg_data_home[0] == '/') return join_path(xdg_data_home, "brisko");
  // HOME counts only when it is absolute too; otherwise the result is empty and the caller has no
  // folder.
  if (home && home[0] == '/') return join_path(home, ".local/share/brisko");
  return {};
}

std::string prepare_user_program_dir(const std::string& dir, const std::string& prefix) {
  // Making dir/tools also makes dir and all its parents in one call.
  if (!make_folders(dir + "/tools")) return failure("la carpeta", dir + "/tools");
  const struct {
    const char* link;
    std::string target;
  } links[] = {
      {"brisko", prefix + "/" BRISKO_INSTALL_BINDIR "/brisko"},
      {"help", prefix + "/" BRISKO_INSTALL_DATADIR "/brisko/help"},
      {"QuelvoUpdater", prefix + "/" BRISKO_INSTALL_LIBEXECDIR "/brisko/QuelvoUpdater"},
      {"tools/fake-scanner", prefix + "/" BRISKO_INSTALL_LIBEXECDIR "/brisko/fake-scanner"},
  };
  for (const auto& l : links) {
    const std::string path = dir + "/" + l.link;
    // lstat rather than stat, so a dangling link counts as present and is left alone rather than
    // replaced.
    if (exists_or_dangles(path)) continue;
    // EEXIST is tolerated, so an entry that appears between the check and symlink is not reported.
    if (symlink(l.target.c_str(), path.c_str()) != 0 && errno != EEXIST)
      return failure("el enlace", path);
  }
  return {};
}

std::vector<std::string> missing_account_files(const std::string& dir) {
  std::vector<std::string> missing;
  // Names stay relative to dir in the result, so missing_account_files_text can join them again.
  for (const std::string& file : {std::string(PARAM_FILE), default_cfg_value("LICENSE1"),
                                  default_cfg_value("LICENSE2"), default_cfg_value("LICENSE3")}) {
    struct stat st;
    if (stat(join_path(dir, file).c_str(), &st) != 0) missing.push_back(file);
  }
  return missing;
}

std::string missing_account_files_text(const std::string& dir, const std::vector<std::string>& missing) {
  std::string text = "Faltan los ficheros de su cuenta en la carpeta de programa " + dir + ":\n";
  for (const std::string& file : missing) text += "    " + join_path(dir, file) + "\n";
  text +=
      "La orden del servidor de copia remota\n"
      "    brisko-server add-user ... --client CARPETA\n"
      "los escribe en CARPETA/etc: copie esa carpeta etc en " + dir + "/\n"
      "(o pídasela al administrador de su servidor) y vuelva a arrancar el programa.\n";
  return text;
}

}  // namespace brisko
