#pragma once
// A fixture for the backup requests: a server on a data folder of its own with one
// account, restarted on the same data when a test changes its quota or options.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "server/server.h"
#include "server/store.h"
#include "server_test_support.h"
#include "support/fixture.h"

namespace brisko::test {

class BackupServerTest : public ::testing::Test {
 protected:
  BackupServerTest(const char* folder, uint32_t account) : folder_(folder), user_(test_account(7, account)) {}

  void SetUp() override {
    data_ = make_temp_dir(folder_);
    StartServer();
  }
  void TearDown() override {
    server_.reset();
    if (!HasFailure()) remove_tree(data_);
  }

  void StartServer(uint64_t quota = 5'000'000'000ull) {
    server_.reset();
    server::ServerOptions o;
    o.data_dir = data_;
    o.idle_timeout_ms = idle_ms_;
    o.wait_interval_ms = wait_ms_;
    o.log = log_.Sink();
    server_ = std::make_unique<server::BackupServer>(o);
    ASSERT_TRUE(server_->Start()) << server_->Error();
    user_.quota_total = quota;
    ASSERT_TRUE(server_->Index().PutAccount(user_));
  }

  // The versions of a backup by path.
  std::map<std::string, server::Store::Version> Versions(uint64_t backup) {
    std::map<std::string, server::Store::Version> out;
    for (auto& v : server_->Index().VersionsOf(backup)) out[v.path] = v;
    return out;
  }
  std::string Content(const server::Store::Version& v) { return read_file(server_->Files().Body(v.content)); }

  std::string folder_;
  int idle_ms_ = 10000;
  int wait_ms_ = 5;
  std::string data_;
  std::unique_ptr<server::BackupServer> server_;
  server::Account user_;
  ServerLog log_;
};

}  // namespace brisko::test
