// The server's command 60: the recipient text split on blanks, a list it cannot
// use answered without ending the session, the message kept whole and owner-only
// in the account's spool, and a message too long for the spool refused with
// nothing left behind.
#include "server/mail_spool.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backup_wire.h"
#include "platform/file_io.h"
#include "server/fs_util.h"
#include "server/server.h"
#include "server_test_support.h"
#include "server_with_accounts.h"
#include "support/fixture.h"
#include "support/wire_client.h"

namespace brisko {
namespace {

using test::Bytes;
using test::WireClient;

std::vector<std::string> recipients_of(const std::string& text) {
  return server::mail_recipients(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(MailRecipients, SplitOnBlanksUpToTheNul) {
  using V = std::vector<std::string>;
  EXPECT_EQ(recipients_of(std::string("s@x.es a@x.es  b@x.es ") + '\0'), (V{"s@x.es", "a@x.es", "b@x.es"}));
  EXPECT_EQ(recipients_of(std::string("s@x.es") + '\0' + "ignorado"), (V{"s@x.es"}));
  EXPECT_EQ(recipients_of("sin@nul.es"), V{}) << "a text without its NUL is no list";
  EXPECT_EQ(recipients_of(std::string("   ") + '\0'), V{});
  EXPECT_EQ(recipients_of(std::string("a@x.es\r\nRCPT TO:<b@x.es>") + '\0'), V{}) << "no control characters";
  // A word that is not one address refuses the list.
  for (const std::string& bad : std::vector<std::string>{"dos", "<cuatro@x.es>", "cinco@x.es,seis@x.es", "@x.es", "a@",
                                                         "a@b@x.es", "a@x..es", "a\"b@x.es",
                                                         std::string(250, 'a') + "@x.es"})
    EXPECT_EQ(recipients_of("s@x.es " + bad + '\0'), V{}) << bad;
}

// Sends a file as the client's CompressedStream (pieces of 8192 bytes).
bool send_compressed(WireClient& c, FILE* f) {
  test::ClientBuffers b(65536);
  test::ClientChannel ch(c);
  return wire_send_compressed(ch, c.session, f, b.get()).ok();
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

unsigned mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

class MailSpoolTest : public test::ServerWithAccountsTest {
 protected:
  MailSpoolTest() : ServerWithAccountsTest("brisko-server", test::test_account(3, 77), test::test_account(3, 78)) {
    options_.wait_interval_ms = 50;
  }
  void AddCommands(server::BackupServer& s) override { server::add_mail_command(s); }

  std::string SpoolDir() { return server::mail_spool_dir(data_, user_.group, user_.number); }

  std::vector<std::string> SpoolFiles() {
    std::vector<std::string> out;
    if (DIR* d = opendir(SpoolDir().c_str())) {
      while (dirent* e = readdir(d)) out.push_back(e->d_name);
      closedir(d);
    }
    std::erase_if(out, [](const std::string& n) { return n == "." || n == ".."; });
    std::sort(out.begin(), out.end());
    return out;
  }

  // One mail: the status of its recipient list, then, when that is 1, the status
  // after its body (the "still working" ones skipped).
  std::pair<uint8_t, uint8_t> Mail(WireClient& c, const std::string& message,
                                   const std::string& list_text = "a@x.es") {
    c.SendFrame(server::CMD_MAIL, text_bytes(list_text + '\0'));
    uint8_t list = c.ReadStatus().value_or(0);
    if (list != REPLY_OK) return {list, 0};
    FilePtr f(std::tmpfile());
    std::fwrite(message.data(), 1, message.size(), f.get());
    std::rewind(f.get());
    if (!send_compressed(c, f.get())) return {list, 0};
    std::optional<uint8_t> status;
    do status = c.ReadStatus();
    while (status == REPLY_WAIT);
    return {list, status.value_or(0)};
  }
  uint64_t SpoolBytes() {
    uint64_t n = 0;
    for (const auto& name : SpoolFiles()) n += test::read_file(SpoolDir() + "/" + name).size();
    return n;
  }
};

TEST_F(MailSpoolTest, AnUnusableListIsRefusedAndTheNextMailIsKeptWhole) {
  WireClient c(server_->Port());
  ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
  std::string message = "From: <a@x.es>\r\nTo: <s@x.es>\r\nSubject: Hola\r\n\r\nCuerpo \xF1\r\n";
  EXPECT_EQ(Mail(c, message, " "), std::make_pair(server::REPLY_SERVER_ERROR, uint8_t{0}));
  ASSERT_EQ(Mail(c, message, "a@x.es s@x.es"), std::make_pair(REPLY_OK, REPLY_OK));

  auto files = SpoolFiles();
  ASSERT_EQ(files.size(), 2u);
  std::string dir = SpoolDir() + "/";
  EXPECT_EQ(test::read_file(dir + files[0]), message);
  EXPECT_EQ(test::read_file(dir + files[1]), "a@x.es\ns@x.es\n");
  // Mail is the account's own business: owner-only like the rest of the data.
  EXPECT_EQ(mode_of(data_ + "/spool"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const auto& name : files) EXPECT_EQ(mode_of(dir + name), 0600u) << name;
  c.SendFrame(2);
  EXPECT_TRUE(c.SeesClose());
}

// A message longer than the spool takes is read to its end and refused with a
// status, named as such in the log; nothing of it stays and the session goes on.
TEST_F(MailSpoolTest, AMessageLongerThanTheSpoolTakesIsRefusedLeavingNothing) {
  WireClient c(server_->Port());
  ASSERT_EQ(c.Login(test::keys_of(user_)), REPLY_OK);
  EXPECT_EQ(Mail(c, std::string(server::MAIL_MAX_BYTES + 1, '\0')), std::make_pair(REPLY_OK, server::REPLY_SERVER_ERROR));
  EXPECT_TRUE(log_.Has("mail refused: longer than the spool's limit of 33554432 bytes"));
  EXPECT_FALSE(log_.Has("write failed"));
  EXPECT_TRUE(SpoolFiles().empty()) << "no message and no temporary file stay";
  EXPECT_EQ(Mail(c, "Hola"), std::make_pair(REPLY_OK, REPLY_OK)) << "the session went on in step";
}

// The spool counts in the quota with the stored versions: a message that would
// pass it is read to its end and refused, the session goes on, and a full quota or
// spool refuses the next mail at its recipient list.
TEST_F(MailSpoolTest, MailCountsInTheQuotaAndWhatWouldPassItIsRefused) {
  StartServer(100'000);
  auto c = LoggedIn(user_);
  test::BackupWire w(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, NewDefinition(*c), &chain, &backup));
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/a", test::noise(30'000, 1)}}));
  EXPECT_EQ(Mail(*c, test::noise(40'000, 2)), std::make_pair(REPLY_OK, REPLY_OK));
  EXPECT_EQ(Used(user_), 30'000 + SpoolBytes());

  EXPECT_EQ(Mail(*c, test::noise(40'000, 3)), std::make_pair(REPLY_OK, server::REPLY_SERVER_ERROR))
      << "30,000 stored and 40,000 spooled leave less than 30,000";
  EXPECT_EQ(SpoolFiles().size(), 2u) << "the refused message is not kept";
  EXPECT_EQ(Mail(*c, "Hola"), std::make_pair(REPLY_OK, REPLY_OK)) << "the session went on in step";
  EXPECT_EQ(Used(user_), 30'000 + SpoolBytes());
  EXPECT_TRUE(test::entries_of(server_->Files().TempDir()).empty());

  const uint64_t rest = 100'000 - Used(user_);
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/b", test::noise(rest, 4)}}));
  EXPECT_EQ(Mail(*c, "Hola"), std::make_pair(server::REPLY_SERVER_ERROR, uint8_t{0})) << "a full quota";
  c.reset();

  // A relay that took the mail away while the server was down frees its bytes.
  for (const auto& name : SpoolFiles()) ::unlink((SpoolDir() + "/" + name).c_str());
  StartServer(100'000);
  EXPECT_EQ(Used(user_), 30'000 + rest) << "the versions alone";
}

TEST_F(MailSpoolTest, ASpoolHoldingItsMostMessagesRefusesTheNext) {
  ASSERT_TRUE(server::make_dirs(SpoolDir(), 0700));
  for (size_t i = 0; i < server::MAIL_MAX_COUNT; ++i)
    std::fclose(std::fopen((SpoolDir() + "/" + std::to_string(i) + ".eml").c_str(), "w"));
  auto c = LoggedIn(user_);
  EXPECT_EQ(Mail(*c, "Hola"), std::make_pair(server::REPLY_SERVER_ERROR, uint8_t{0}));
  ::unlink((SpoolDir() + "/0.eml").c_str());
  EXPECT_EQ(Mail(*c, "Hola"), std::make_pair(REPLY_OK, REPLY_OK)) << "a relay took one";
}

}  // namespace
}  // namespace brisko
