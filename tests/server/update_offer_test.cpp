// The server's update offer: reading the offer folder, and the client's own update
// check against the server in this process, from an account made by add-user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "codec/cfg_format.h"
#include "codec/update_wire.h"
#include "jobs/update_thread.h"
#include "protocol/comm_thread.h"
#include "protocol/comm_utils.h"
#include "protocol/session_state.h"
#include "server/admin.h"
#include "server/server.h"
#include "server/update_offer.h"
#include "server_test_support.h"
#include "server_with_client.h"
#include "support/client_account.h"
#include "support/fake_clock.h"
#include "support/fake_process_replacer.h"
#include "support/fixture.h"

namespace brisko {
namespace {

using test::FakeProcessReplacer;

// An offer folder: dir/version and the files under dir/files.
std::string make_offer(const std::string& version) {
  // Each call makes a fresh temporary folder and writes the version text exactly as given,
  // trailing newline included; the caller removes it, or TearDown does for an offer passed to
  // Start.
  std::string dir = test::make_temp_dir("brisko-offer");
  test::write_file(dir + "/version", version);
  ::mkdir((dir + "/files").c_str(), 0755);
  return dir;
}

TEST(UpdateOfferFolder, TheVersionIsFourNumbers) {
  // A version is accepted only as four dot-separated decimal numbers that each fit in 32 bits:
  // 4294967295 passes, 4294967296 is one too many, and empty parts, letters and a sign are
  // refused.
  struct Case {
    const char* text;
    bool ok;
    Version4 v;
  } cases[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},        {"1.2.3.4\n", true, {1, 2, 3, 4}},
      {"4294967295.0.0.1", true, {4294967295u, 0, 0, 1}},
      {"1.2.3", false, {}},                   {"1.2.3.4.5", false, {}},
      {"1..3.4", false, {}},                  {"a.b.c.d", false, {}},
      {"4294967296.0.0.0", false, {}},        {"-1.0.0.0", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    std::string dir = make_offer(c.text);
    server::UpdateOffer offer;
    std::string error;
    EXPECT_EQ(server::load_update_offer(dir, &offer, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(offer.version, c.v) << c.text;
    } else {
      // A refused version must leave an error whose text mentions the version.
      EXPECT_NE(error.find("version"), std::string::npos) << error;
    }
    test::remove_tree(dir);
  }
  server::UpdateOffer offer;
  std::string error;
  // A missing folder fails as well; its error text is not checked.
  EXPECT_FALSE(server::load_update_offer("/nonexistent-offer", &offer, &error));
}

TEST(UpdateOfferFolder, OffersOnlyWhatTheClientCanTake) {
  std::string dir = make_offer("1.0.0.2");
  const std::string files = dir + "/files";
  ::mkdir((files + "/bin").c_str(), 0755);
  ::mkdir((files + "/bin/plugins").c_str(), 0755);
  test::write_file(files + "/QuelvoCLI", "p");
  test::write_file(files + "/bin/libz.so", "z");
  test::write_file(files + "/bin/plugins/a.so", "a");
  test::write_file(files + "/con\\barra", "b");                // '\' is the wire's separator
  test::write_file(files + "/" + std::string(253, 'n'), "l");  // too long below update/
  ASSERT_EQ(::symlink("/etc/passwd", (files + "/enlace").c_str()), 0);
  ASSERT_EQ(::mkfifo((files + "/tubo").c_str(), 0600), 0);

  server::UpdateOffer offer;
  std::string error;
  std::vector<std::string> skipped;
  ASSERT_TRUE(server::load_update_offer(dir, &offer, &error, &skipped)) << error;
  std::vector<std::string> names;
  for (const auto& f : offer.files) names.push_back(f.name);
  // Files in subfolders are named with '\' between the parts, and only regular files become
  // entries, so neither "bin" nor "bin\plugins" appears.
  EXPECT_EQ(names, (std::vector<std::string>{"QuelvoCLI", "bin\\libz.so", "bin\\plugins\\a.so"}));
  for (const auto& n : names) EXPECT_TRUE(update_name_ok(n)) << n;
  // The four skipped entries are the name with a backslash, the over-long name, the symbolic link
  // and the pipe.
  EXPECT_EQ(skipped.size(), 4u);
  test::remove_tree(dir);
}

class UpdateOfferTest : public test::ServerWithClientTest {
 protected:
  // The offer is registered from offer_ while the server is being built, so offer_ has to be set
  // before StartServer runs.
  void AddCommands(server::BackupServer& s) override { server::add_update_offer(s, offer_); }
  void TearDown() override {
    ServerWithClientTest::TearDown();
    // After a failure the offer folder is kept for inspection, and an empty offer_ means there is
    // nothing to remove.
    if (!HasFailure() && !offer_.empty()) test::remove_tree(offer_);
  }

  // The server restarted offering offer (none when empty), and a client of a new account.
  void Start(const std::string& offer) {
    offer_ = offer;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(test::add_client_account(NewUser(3, 77, 1 << 20)));
  }

  // Sets the running version in the global state, then runs the update thread and waits for it to
  // finish, so rec, g() and the replacer are final when this returns.
  void Check(const Version4& running) {
    g().version_major = running[0];
    g().version_minor = running[1];
    g().version_release = running[2];
    g().version_build = running[3];
    TUpdateThread t(true);
    t.Resume();
    t.WaitFor();
  }

  std::string offer_;
};

TEST_F(UpdateOfferTest, AnOlderClientReceivesTheOfferedFiles) {
  test::FakeClock clock(1'700'000'000);
  FakeProcessReplacer replacer;
  std::string offer = make_offer("1.2.0.0\n");
  ::mkdir((offer + "/files/bin").c_str(), 0755);
  // The 300000-byte content cycles through the byte values 0 to 252, zeros included, so only an
  // exact byte-for-byte copy can match.
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 253);
  test::write_file(offer + "/files/QuelvoCLI", big);
  test::write_file(offer + "/files/bin/libz.so", "zlib");
  Start(offer);
  Check({1, 1, 9, 9});

  EXPECT_TRUE(rec.Lines(clRed).empty()) << rec.StatusText();
  EXPECT_TRUE(rec.HasStatus(" -> 1.2.0.0 ... "));
  EXPECT_TRUE(g().update_ready);
  EXPECT_EQ(test::read_file(Path("update/QuelvoCLI")), big);
  EXPECT_EQ(test::read_file(Path("update/bin/libz.so")), "zlib");
  // Once the files are under update/, the client replaces its process exactly once, with the
  // updater as the only argument.
  ASSERT_EQ(replacer.Calls().size(), 1u);
  EXPECT_EQ(replacer.Calls()[0].argv, std::vector<std::string>{"QuelvoUpdater"});
}

TEST_F(UpdateOfferTest, AClientAtOrAboveTheOfferIsUpToDate) {
  struct Case {
    const char* what;
    Version4 running;
  } cases[] = {{"the same version", {1, 2, 0, 0}}, {"a newer build", {1, 2, 0, 1}}, {"a newer major", {2, 0, 0, 0}}};
  Start(make_offer("1.2.0.0"));
  for (const auto& c : cases) {
    // The record is cleared and a new replacer is made for each case, so each case sees only its
    // own check.
    rec.Clear();
    FakeProcessReplacer replacer;
    Check(c.running);
    EXPECT_TRUE(rec.HasStatus("[No es necesario actualizar]")) << c.what;
    EXPECT_TRUE(rec.Lines(clRed).empty()) << c.what << "\n" << rec.StatusText();
    EXPECT_TRUE(replacer.Calls().empty()) << c.what;
    EXPECT_FALSE(g().update_ready) << c.what;
  }
}

TEST_F(UpdateOfferTest, WithoutAnOfferEveryClientIsUpToDate) {
  Start("");
  FakeProcessReplacer replacer;
  Check({0, 0, 0, 0});
  EXPECT_TRUE(rec.HasStatus("[No es necesario actualizar]")) << rec.StatusText();
  EXPECT_TRUE(replacer.Calls().empty());
}

TEST_F(UpdateOfferTest, ARequestOfTheWrongSizeClosesTheConnection) {
  Start("");
  // A second account is put straight into the index so that a raw wire client can log in without
  // the client setup.
  server::Account a = test::test_account(9, 900);
  ASSERT_TRUE(server_->Index().PutAccount(a));
  test::WireClient c(server_->Port());
  ASSERT_EQ(c.Login(test::keys_of(a)), REPLY_OK);
  // An update request with a 15-byte body is the wrong size; the server must close the connection
  // and log that size.
  c.SendFrame(CMD_UPDATE, test::Bytes(15, 0));
  EXPECT_TRUE(c.SeesClose());
  EXPECT_TRUE(log_.Has("update request of 15 bytes"));
}

}  // namespace
}  // namespace brisko
