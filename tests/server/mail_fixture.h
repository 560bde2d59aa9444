#pragma once
// The mail tests' server and client: the backup server in this process with the
// mail command, an account made by add-user into the test's program folder, and
// the account's spool as the tests read it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/cfg_format.h"
#include "codec/keystore_format.h"
#include "protocol/comm_utils.h"
#include "protocol/sendmail.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "server/mail_spool.h"
#include "server/server.h"
#include "server_test_support.h"
#include "server_with_client.h"
#include "support/client_account.h"
#include "support/eventually.h"
#include "support/fixture.h"

namespace brisko {
namespace {

constexpr uint16_t GROUP = 14;

using test::eventually;

// The spooled mails of an account, oldest first: each message and its recipients.
struct Spooled {
  std::string message;
  std::string recipients;
};
inline std::vector<Spooled> spooled(const std::string& data, uint32_t number) {
  std::string folder = server::mail_spool_dir(data, GROUP, number);
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".eml") == 0) names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<Spooled> out;
  for (const auto& n : names)
    out.push_back({test::read_file(folder + "/" + n + ".eml"), test::read_file(folder + "/" + n + ".rcpt")});
  return out;
}

inline std::string body_of(const std::string& message) {
  size_t end = message.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : message.substr(end + 4);
}

class MailTest : public test::ServerWithClientTest {
 protected:
  void AddCommands(server::BackupServer& s) override { server::add_mail_command(s); }

  void MakeClient(uint32_t number) {
    ASSERT_NO_FATAL_FAILURE(test::add_client_account(NewUser(GROUP, number)));
    g().cfg.T_SER = 5;
  }
};

}  // namespace
}  // namespace brisko
