// A stored version read through a chain of reverse deltas: every version of a run,
// the oldest too, reads byte for byte, from the start or from any offset (librsync
// seeks in a base as it patches), and a missing or damaged link is an error, never
// wrong bytes.
#include <gtest/gtest.h>
#include <librsync.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "backup_wire.h"
#include "server/content_files.h"
#include "server/content_stream.h"
#include "server/delta_format.h"
#include "server/reverse_delta.h"
#include "server_test_support.h"
#include "support/fixture.h"
#include "support/rsync_signature.h"

namespace brisko {
namespace {

using server::Store;
using test::MemFile;

std::string read_all(FILE* f) {
  std::string out;
  char buf[7919];  // not a divisor of anything the pieces are cut at
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

class ContentStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(files_.Dir().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(files_.TempDir().c_str(), 0700), 0);
  }
  void TearDown() override {
    if (!HasFailure()) test::remove_tree(dir_);
  }

  // Stores the versions as the server keeps them: the last whole, each one before
  // it as the reverse delta against the next. The chain of each version, by index.
  std::vector<std::vector<Store::ContentRow>> Keep(const std::vector<std::string>& versions) {
    const size_t n = versions.size();
    std::vector<Store::ContentRow> rows(n);
    for (size_t i = 0; i < n; ++i) rows[i] = {i + 1, versions[i].size(), 0, i + 1 < n ? i + 2 : 0};
    test::write_file(files_.Body(n), versions[n - 1]);
    for (size_t i = 0; i + 1 < n; ++i) {
      std::string forward;
      test::BackupWire::Delta(test::signature_of(versions[i]), versions[i + 1],
                              static_cast<uint32_t>(versions[i].size()), &forward);
      MemFile f(forward), base(versions[i]), now(versions[i + 1]), out;
      std::vector<server::DeltaCommand> commands;
      EXPECT_TRUE(server::read_delta_commands(f.get(), 1 << 20, &commands));
      EXPECT_TRUE(server::write_reverse_delta(commands, base.get(), versions[i].size(), now.get(),
                                              versions[i + 1].size(), out.get(), UINT64_MAX, 1 << 20));
      test::write_file(files_.Delta(i + 1), out.Bytes());
    }
    std::vector<std::vector<Store::ContentRow>> chains;
    for (size_t i = 0; i < n; ++i) chains.emplace_back(rows.begin() + static_cast<long>(i), rows.end());
    return chains;
  }

  std::string dir_ = test::make_temp_dir("brisko-stream");
  server::ContentFiles files_{dir_};
};

TEST_F(ContentStreamTest, EveryVersionOfARunReadsByteForByteFromAnyOffset) {
  // Thirty versions of a file, each a random edit of the one before.
  std::mt19937 gen(7);
  std::vector<std::string> versions = {test::noise(150'000, 1)};
  for (int i = 1; i < 30; ++i) {
    std::string v = versions.back();
    size_t at = gen() % v.size();
    switch (i % 4) {
      case 0: v.replace(at, 6, "CHANGE"); break;
      case 1: v.insert(at, test::noise(gen() % 5000, i)); break;
      case 2: v.erase(at, std::min<size_t>(gen() % 5000, v.size() - at)); break;
      default: v += test::noise(gen() % 3000, i); break;
    }
    versions.push_back(v);
  }
  auto chains = Keep(versions);
  for (size_t i = 0; i < versions.size(); ++i) {
    std::string why;
    FilePtr f = server::open_chain(files_, chains[i], &why);
    ASSERT_TRUE(f) << i << ": " << why;
    EXPECT_TRUE(read_all(f.get()) == versions[i]) << "version " << i;
    for (int k = 0; k < 20; ++k) {
      const size_t at = gen() % (versions[i].size() + 1), len = gen() % 10'000;
      ASSERT_EQ(::fseeko(f.get(), static_cast<off_t>(at), SEEK_SET), 0);
      std::string got(len, '\0');
      got.resize(std::fread(got.data(), 1, len, f.get()));
      EXPECT_TRUE(got == versions[i].substr(at, len)) << "version " << i << " at " << at;
    }
  }
  // The oldest version as librsync's base: the client's delta of a newer file
  // against it patches into that file.
  std::string why;
  FilePtr oldest = server::open_chain(files_, chains[0], &why);
  std::string forward;
  test::BackupWire::Delta(test::signature_of(versions[0]), versions[29], static_cast<uint32_t>(versions[0].size()),
                          &forward);
  MemFile d(forward), out;
  ASSERT_EQ(rs_patch_file(oldest.get(), d.get(), out.get(), nullptr), RS_DONE);
  EXPECT_TRUE(out.Bytes() == versions[29]);
}

TEST_F(ContentStreamTest, AMissingOrDamagedLinkIsAnErrorNotWrongBytes) {
  std::vector<std::string> versions = {test::noise(50'000, 2), test::noise(50'000, 2) + "tail",
                                       "head" + test::noise(50'000, 2) + "tail"};
  auto chains = Keep(versions);
  std::string why;
  auto fails = [&](std::vector<Store::ContentRow> chain) {
    FilePtr f = server::open_chain(files_, chain, &why);
    return !f;
  };
  EXPECT_TRUE(fails({})) << "no rows";
  EXPECT_TRUE(fails({chains[0][0], chains[0][1]})) << "a chain that ends in a delta";
  auto wrong_size = chains[0];
  wrong_size[0].size += 1;
  EXPECT_TRUE(fails(wrong_size));
  EXPECT_NE(why.find("makes another size"), std::string::npos) << why;

  const std::string delta = test::read_file(files_.Delta(2));
  test::write_file(files_.Delta(2), delta.substr(0, delta.size() - 1));
  EXPECT_TRUE(fails(chains[1]));
  EXPECT_NE(why.find("a damaged delta"), std::string::npos) << why;
  ASSERT_EQ(::unlink(files_.Delta(2).c_str()), 0);
  EXPECT_TRUE(fails(chains[0]));
  EXPECT_EQ(errno, ENOENT) << "a missing file, looked up again by open_content";
  EXPECT_FALSE(fails(chains[2])) << "the whole one still reads";
}

}  // namespace
}  // namespace brisko
