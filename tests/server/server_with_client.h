#pragma once
// The backup server in the test process on a data folder of its own, and the
// client of the test's program folder, whose accounts add-user makes. A test
// serves its own requests by AddCommands; StartServer restarts the server on the
// same data.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/comm_utils.h"
#include "server/admin.h"
#include "server/server.h"
#include "server_test_support.h"
#include "support/client_account.h"
#include "support/fixture.h"

namespace brisko::test {

class ServerWithClientTest : public ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    data_ = make_temp_dir("brisko-server");
    StartServer();
  }
  void TearDown() override {
    wire_socket().Close();
    server_.reset();
    if (!HasFailure()) remove_tree(data_);
    ProgramFolderTest::TearDown();
  }

  // The requests this test serves beyond the core ones.
  virtual void AddCommands(server::BackupServer&) {}

  void StartServer() {
    server_.reset();
    server::ServerOptions o;
    o.data_dir = data_;
    o.log = log_.Sink();
    server_ = std::make_unique<server::BackupServer>(o);
    AddCommands(*server_);
    ASSERT_TRUE(server_->Start()) << server_->Error();
  }

  // An account on this server whose client files go into the program folder.
  server::NewUser NewUser(uint16_t group, uint32_t number, uint64_t quota = 10 * 1024 * 1024) {
    return client_user(data_, server_->Port(), dir, group, number, quota);
  }

  std::string data_;
  std::unique_ptr<server::BackupServer> server_;
  ServerLog log_;
};

}  // namespace brisko::test
