// The index keeps its busiest statements prepared between calls. A kept statement
// left running would hold its handle's read of the index open, so the handle would
// go on seeing the index as it was while another connection stores versions.
#include <gtest/gtest.h>

#include <string>

#include "server/store.h"
#include "support/fixture.h"

namespace brisko::server {
namespace {

constexpr uint16_t GROUP = 3;
constexpr uint32_t NUMBER = 7;

class StoreStatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("store-statements");
    ASSERT_TRUE(reader_.Open(dir_)) << reader_.Error();
    ASSERT_TRUE(writer_.Open(dir_, false)) << writer_.Error();
    Account a;
    a.group = GROUP;
    a.number = NUMBER;
    a.quota_total = 1000;
    ASSERT_TRUE(writer_.PutAccount(a)) << writer_.Error();
    def_ = writer_.NewDefinition(GROUP, NUMBER);
    chain_ = writer_.NewChain(GROUP, NUMBER, def_, 0);
    backup_ = writer_.NewBackup(GROUP, NUMBER, def_, chain_, 1);
    ASSERT_NE(backup_, 0u) << writer_.Error();
  }
  void TearDown() override { test::remove_tree(dir_); }

  // Stores path as a new content of size bytes through the writer's handle.
  void StoreThroughWriter(const std::string& path, uint64_t size) {
    Store::Version v;
    v.backup = backup_;
    v.path = path;
    v.size = size;
    uint64_t total = 0, used = 0;
    ASSERT_EQ(writer_.AddVersion(
                  GROUP, NUMBER, chain_, v, size, [](uint64_t) { return true; }, [](uint64_t) {}, &total, &used),
              Store::Stored::Ok)
        << writer_.Error();
  }

  std::string dir_;
  Store reader_, writer_;
  uint32_t def_ = 0;
  uint64_t chain_ = 0, backup_ = 0;
};

TEST_F(StoreStatementsTest, AHandleSeesWhatAnotherStoredAfterItsOwnReads) {
  // Each read runs a kept statement once before the other handle writes.
  ASSERT_EQ(reader_.FindAccount(GROUP, NUMBER)->quota_used, 0u);
  ASSERT_EQ(reader_.InBackup(backup_, "/a"), std::optional<bool>(false));
  bool failed = true;
  ASSERT_FALSE(reader_.LatestBefore(chain_, backup_ + 1, "/a", &failed));
  ASSERT_FALSE(failed);

  StoreThroughWriter("/a", 100);

  EXPECT_EQ(reader_.FindAccount(GROUP, NUMBER)->quota_used, 100u);
  EXPECT_EQ(reader_.InBackup(backup_, "/a"), std::optional<bool>(true));
  auto latest = reader_.LatestBefore(chain_, backup_ + 1, "/a", &failed);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->size, 100u);

  // And the reader's own group commit, right after, counts the writer's bytes.
  Store::Version v;
  v.backup = backup_;
  v.path = "/b";
  v.size = 950;
  uint64_t total = 0, used = 0;
  EXPECT_EQ(reader_.AddVersion(
                GROUP, NUMBER, chain_, v, 950, [](uint64_t) { return true; }, [](uint64_t) {}, &total, &used),
            Store::Stored::OverQuota);
  StoreThroughWriter("/c", 50);
  EXPECT_EQ(reader_.FindAccount(GROUP, NUMBER)->quota_used, 150u);
}

TEST_F(StoreStatementsTest, ASharedReadSeesOneStateAndTheNextReadSeesNewRows) {
  StoreThroughWriter("/a", 100);
  bool failed = true;
  {
    Store::SharedRead together(reader_);
    ASSERT_EQ(reader_.InBackup(backup_, "/a"), std::optional<bool>(true));
    StoreThroughWriter("/b", 10);
    // The writer is not held up, and the shared read keeps the state of its start.
    EXPECT_EQ(reader_.InBackup(backup_, "/b"), std::optional<bool>(false));
    EXPECT_FALSE(reader_.LatestBefore(chain_, backup_ + 1, "/b", &failed));
    EXPECT_FALSE(failed);
  }
  EXPECT_EQ(reader_.InBackup(backup_, "/b"), std::optional<bool>(true));
  auto latest = reader_.LatestBefore(chain_, backup_ + 1, "/b", &failed);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->size, 10u);
  // The handle writes again once the shared read is over.
  StoreThroughWriter("/c", 1);
  Store::Version v;
  v.backup = backup_;
  v.path = "/d";
  v.size = 5;
  uint64_t total = 0, used = 0;
  EXPECT_EQ(reader_.AddVersion(
                GROUP, NUMBER, chain_, v, 5, [](uint64_t) { return true; }, [](uint64_t) {}, &total, &used),
            Store::Stored::Ok)
      << reader_.Error();
}

}  // namespace
}  // namespace brisko::server
