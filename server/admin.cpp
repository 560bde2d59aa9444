/*
 * Creates or rekeys an account in the server's index together with the client files it logs in
 * with, and sets an account's blocked flag. add_user checks its input, opens the Store and looks
 * the account up before anything goes into the client folder, then reads the client's parameter
 * file to learn where the three key-store files belong. The key store is made under ".new" names
 * and renamed over the old files only after PutAccount succeeds; a failure before that unlinks the
 * ".new" files. block_user works only on a data folder that already holds the index.
 */
#include "server/admin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "codec/cfg_format.h"
#include "codec/keystore_create.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "server/fs_util.h"
#include "server/store.h"

namespace brisko::server {

namespace {

// Puts why into *error when a pointer is given and returns false, so each failure is one return
// statement.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// stat follows symbolic links, so a link to a folder counts as a folder here.
bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Group 3, number 41 gives "3/41".
std::string account_text(const NewUser& u) { return std::to_string(u.group) + "/" + std::to_string(u.number); }

}  // namespace

std::string default_client_cfg(int server_port) { return cfg_default_text("127.0.0.1", server_port); }

bool add_user(const NewUser& user, std::string* error, AddedUser* added) {
  if (user.password.empty()) return fail(error, "the password is empty");
  if (user.server_port < 1 || user.server_port > 65535) return fail(error, "the server port must be 1 to 65535");
  // A mistyped folder is not quietly made: the key store would land where nobody
  // looks for it.
  if (!is_folder(user.client_dir)) return fail(error, "the client folder " + user.client_dir + " does not exist");

  // The index first: nothing is written into the client for an account that
  // could not be made.
  Store store;
  if (!store.Open(user.data_dir)) return fail(error, "index: " + store.Error());
  bool failed = false;
  // The failed flag tells an index that could not be read apart from an account that is absent.
  bool existed = store.FindAccount(user.group, user.number, &failed).has_value();
  if (failed) return fail(error, "index: " + store.Error());
  if (existed && !user.reset_password)
    return fail(error, "account " + account_text(user) +
                           " exists already; --reset-password gives it new keys and this password");

  AddedUser made;
  made.created = !existed;
  if (!make_dirs(user.client_dir + "/etc"))
    return fail(error, "cannot create " + user.client_dir + "/etc: " + errno_text_of(errno));
  std::string cfg_path = join_path(user.client_dir, PARAM_FILE);
  // An existing parameter file is kept as it is; only one written here goes into client_files.
  if (!exists(cfg_path)) {
    if (!write_file_replacing(cfg_path, default_client_cfg(user.server_port)))
      return fail(error, "cannot write " + cfg_path + ": " + errno_text_of(errno));
    made.client_files.push_back(cfg_path);
  }
  CfgValues cfg;
  // An empty string means the file was read; otherwise it holds the reason.
  std::string bad = cfg_read(cfg_path, cfg);
  if (!bad.empty()) return fail(error, "CFG ERROR: " + bad + ".");

  std::string license[3] = {join_path(user.client_dir, cfg.LICENSE1), join_path(user.client_dir, cfg.LICENSE2),
                            join_path(user.client_dir, cfg.LICENSE3)};
  for (const auto& path : license) {
    // Each key-store file's folder is made first; an empty parent means the path names no folder.
    std::string dir = parent_dir(path);
    if (!dir.empty() && !make_dirs(dir)) return fail(error, "cannot create " + dir + ": " + errno_text_of(errno));
  }

  // The new store is written beside the old one and takes its place only once the
  // index holds its keys: a client being given new keys keeps its working store
  // when the index cannot be updated.
  std::string fresh[3];
  for (int i = 0; i < 3; ++i) fresh[i] = license[i] + ".new";
  auto drop_fresh = [&fresh] {
    for (const auto& f : fresh) ::unlink(f.c_str());
  };
  KeyMaterial keys;
  std::string why;
  if (!create_key_store(fresh[0], fresh[1], fresh[2], user.group, user.number, user.keep_key, user.password,
                        &keys, &why)) {
    drop_fresh();
    return fail(error, why);
  }

  Account a;
  a.group = user.group;
  a.number = user.number;
  a.quota_total = user.quota;
  // Each key is 16 bytes; the index row gets the same keys the new store was created with.
  std::copy(keys.login, keys.login + 16, a.login_key);
  std::copy(keys.stored1, keys.stored1 + 16, a.stored1);
  std::copy(keys.stored2, keys.stored2 + 16, a.stored2);
  if (!store.PutAccount(a)) {
    drop_fresh();
    return fail(error, "index: " + store.Error());
  }
  // A file goes into client_files only after its rename has put it in place.
  for (int i = 0; i < 3; ++i) {
    if (std::rename(fresh[i].c_str(), license[i].c_str()) != 0)
      return fail(error, "cannot replace " + license[i] + ": " + errno_text_of(errno));
    made.client_files.push_back(license[i]);
  }
  // *added is filled only on success, so a caller never sees a partial list.
  if (added) *added = std::move(made);
  return true;
}

bool existing_data_folder(const std::string& data_dir, std::string* error) {
  if (!is_folder(data_dir)) return fail(error, "there is no data folder " + data_dir);
  // A folder without the index file is refused rather than treated as a new data folder.
  if (!exists(data_dir + "/" + INDEX_FILE))
    return fail(error, data_dir + " is not a server's data folder: it holds no " + INDEX_FILE);
  return true;
}

bool block_user(const std::string& data_dir, uint16_t group, uint32_t number, bool blocked, std::string* error) {
  // The folder is checked before Store::Open, so a mistyped path gets its own message.
  if (!existing_data_folder(data_dir, error)) return false;
  Store store;
  if (!store.Open(data_dir, false)) return fail(error, "index: " + store.Error());
  if (!store.SetBlocked(group, number, blocked)) return fail(error, store.Error());
  return true;
}

}  // namespace brisko::server
