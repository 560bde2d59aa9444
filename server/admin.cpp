#include "server/admin.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/cfg.h"
#include "core/keystore_create.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "server/fs_util.h"
#include "server/store.h"

namespace brisko::server {

namespace {

bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string default_client_cfg(int server_port) {
  return "SERVER_NAME 127.0.0.1\r\n"
         "SERVER_PORT " + std::to_string(server_port) + "\r\n"
         "TMP_DIR tmp\r\n"
         "SIG_FILE tmp\\restore.sig\r\n"
         "DELTA_FILE tmp\\restore.dlt\r\n"
         "FILES_LIST_FILE tmp\\files.lst\r\n"
         "ZLIB_BUFFER_SIZE 65536\r\n"
         "ZLIB_COMPRESSION_LEVEL 6\r\n"
         "MAX_SOCKET_BLOCK 8192\r\n"
         "T_SOCKET_BLOCK 30\r\n"
         "T_CONNECT 10\r\n"
         "T_SER 30\r\n"
         "SUPPORT_EMAIL soporte@example.com\r\n"
         "FROM_TEXT Brisko Copia Remota\r\n"
         "EMAIL_FILE tmp\\mail.txt\r\n"
         "EMAIL_FOOTER_FILE etc\\footer.txt\r\n"
         "EMAIL_ERRORS_FILE tmp\\errors.txt\r\n"
         "EMAIL_EXCLUDED_FILE tmp\\excluded.txt\r\n"
         "MAILINGLIST_FILE etc\\mailinglist.txt\r\n"
         "LICENSE1 etc\\license1.dat\r\n"
         "LICENSE2 etc\\license2.dat\r\n"
         "LICENSE3 etc\\license3.dat\r\n"
         "USER_FILTERS_FILE etc\\user_filters.txt\r\n"
         "SCHED_QUEUE_FILE etc\\sched_queue.dat\r\n"
         "NOD32_SCAN 0\r\n"
         "NOD32_PATH tools\\fake-scanner\r\n"
         "API_IP 127.0.0.1\r\n"
         "API_PORT 7951\r\n"
         "RICHEDIT_LOG 1\r\n";
}

bool add_user(const NewUser& user, std::string* error) {
  if (user.password.empty()) return fail(error, "the password is empty");
  if (user.server_port < 1 || user.server_port > 65535) return fail(error, "the server port must be 1 to 65535");

  // The index first: nothing is written into the client for an account that
  // could not be made.
  Store store;
  if (!store.Open(user.data_dir)) return fail(error, "index: " + store.Error());

  if (!make_dirs(user.client_dir + "/etc"))
    return fail(error, "cannot create " + user.client_dir + "/etc: " + errno_text_of(errno));
  std::string cfg_path = join_path(user.client_dir, PARAM_FILE);
  if (!exists(cfg_path) && !write_file_replacing(cfg_path, default_client_cfg(user.server_port)))
    return fail(error, "cannot write " + cfg_path + ": " + errno_text_of(errno));
  CfgValues cfg;
  std::string bad = cfg_read(cfg_path, cfg);
  if (!bad.empty()) return fail(error, "CFG ERROR: " + bad + ".");

  std::string license[3] = {join_path(user.client_dir, cfg.LICENSE1), join_path(user.client_dir, cfg.LICENSE2),
                            join_path(user.client_dir, cfg.LICENSE3)};
  for (const auto& path : license) {
    std::string dir = parent_dir(path);
    if (!dir.empty() && !make_dirs(dir)) return fail(error, "cannot create " + dir + ": " + errno_text_of(errno));
  }

  KeyMaterial keys;
  std::string why;
  if (!create_key_store(license[0], license[1], license[2], user.group, user.number, user.keep_key,
                        user.password, &keys, &why))
    return fail(error, why);

  Account a;
  a.group = user.group;
  a.number = user.number;
  a.quota_total = user.quota;
  std::copy(keys.login, keys.login + 16, a.login_key);
  std::copy(keys.stored1, keys.stored1 + 16, a.stored1);
  std::copy(keys.stored2, keys.stored2 + 16, a.stored2);
  if (!store.PutAccount(a)) return fail(error, "index: " + store.Error());
  return true;
}

bool block_user(const std::string& data_dir, uint16_t group, uint32_t number, bool blocked, std::string* error) {
  Store store;
  if (!store.Open(data_dir)) return fail(error, "index: " + store.Error());
  if (!store.SetBlocked(group, number, blocked)) return fail(error, store.Error());
  return true;
}

}  // namespace brisko::server
