// The administrator's summary of a data folder: dates and sizes people read, each
// definition under its id with its figures, a total per account, and raw numbers
// for scripts.
#include "server/summary.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "server/fs_util.h"
#include "server/mail_spool.h"
#include "server_with_accounts.h"

namespace brisko {
namespace {

TEST(SummaryText, SizesAndDatesReadAsPeopleWriteThem) {
  struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 bytes"},          {1023, "1023 bytes"},           {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},       {20u << 20, "20.0 MiB"},        {(13ull << 30) / 4, "3.25 GiB"},
               {5ull << 40, "5.00 TiB"}};
  for (const auto& k : sizes) EXPECT_EQ(server::size_text(k.bytes), k.text) << k.bytes;
  EXPECT_EQ(server::stamp_text(20240501093007ull), "2024-05-01 09:30:07");
  EXPECT_EQ(server::stamp_text(0), "0") << "a stamp never set stays a number";
  EXPECT_EQ(server::stamp_text(123), "123");
}

class SummaryTest : public test::ServerWithAccountsTest {
 protected:
  SummaryTest() : ServerWithAccountsTest("brisko-summary", test::test_account(4, 12), test::test_account(4, 13)) {}
};

TEST_F(SummaryTest, EachDefinitionUnderItsIdWithTheAccountsTotal) {
  StartServer(3ull << 30);
  auto c = LoggedIn(user_);
  test::BackupWire w(*c);
  uint32_t empty = NewDefinition(*c);
  uint32_t def = NewDefinition(*c);
  uint64_t chain = 0, backup = 0;
  ASSERT_NO_FATAL_FAILURE(OpenFull(w, def, &chain, &backup));
  ASSERT_NO_FATAL_FAILURE(StoreWhole(w, {{"/docs/", ""}, {"/docs/a", std::string(1536, 'a')}, {"/b", "bb"}}));
  // The next backup keeps "/docs/a" as it was: its bytes count in both backups'
  // contents, and once in what is stored.
  const uint64_t next = w.StartIncrement(def, chain).backup;
  ASSERT_NE(next, 0u);
  ASSERT_EQ(w.SendNames({"/docs/a"}).size(), 1u);
  w.SendTasks({{server::ACTION_IDENTICAL}});
  ASSERT_EQ(w.ReadConfirmation().status, REPLY_OK);
  c.reset();
  // A mail in the spool, counted as the server starts.
  ASSERT_TRUE(server::make_dirs(server::mail_spool_dir(data_, user_.group, user_.number), 0700));
  test::write_file(server::mail_spool_dir(data_, user_.group, user_.number) + "/1.eml", std::string(2048, 'm'));
  StartServer(3ull << 30);
  server_.reset();

  std::string text, why;
  ASSERT_TRUE(server::store_summary(data_, false, &text, &why)) << why;
  const std::string date = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d";
  const std::string expected =
      "account 0004/00000012: quota 3.00 GiB, 3.5 KiB used\n"
      "  definition " + std::to_string(empty) +
      ": 0 bytes stored: 0 full copies, 0 backups, 0 files \\(0 bytes of contents\\)\n"
      "  definition " + std::to_string(def) +
      ": 1.5 KiB stored: 1 full copy, 2 backups, 3 files \\(3.0 KiB of contents\\)\n"
      "    full copy " + std::to_string(chain) + "\n"
      "      backup " + std::to_string(backup) + " \\(" + date + " to " + date +
      "\\): 2 files \\(1.5 KiB\\) and 1 folder stored in it\n"
      "      backup " + std::to_string(next) + " \\(" + date + " to " + date +
      "\\): 1 file \\(1.5 KiB\\) and 0 folders stored in it\n"
      "  total: 2 definitions, 1.5 KiB stored: 1 full copy, 2 backups, 3 files \\(3.0 KiB of contents\\); mail "
      "spool and configuration copies: 2.0 KiB\n"
      "account 0004/00000013: quota 4.66 GiB, 0 bytes used\n"
      "  total: 0 definitions, 0 bytes stored: 0 full copies, 0 backups, 0 files \\(0 bytes of contents\\); "
      "mail spool and configuration copies: 0 bytes\n"
      "file contents kept: 2 \\(1.5 KiB\\)\n";
  EXPECT_TRUE(std::regex_match(text, std::regex(expected))) << text;

  ASSERT_TRUE(server::store_summary(data_, true, &text, &why)) << why;
  EXPECT_NE(text.find("quota 3221225472 bytes, 3586 bytes used"), std::string::npos) << text;
  EXPECT_NE(text.find(": 2 files (1538 bytes)"), std::string::npos) << text;
  // What the definitions store and the kept files add up to what the account uses.
  EXPECT_NE(text.find("1538 bytes stored: 1 full copy, 2 backups, 3 files (3074 bytes of contents); mail spool and "
                      "configuration copies: 2048 bytes"),
            std::string::npos)
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("backup \\d+ \\(\\d{14} to \\d{14}\\)"))) << text;
}

}  // namespace
}  // namespace brisko
