// The delta of a file against its stored version's signature and the unchanged test.
#include <gtest/gtest.h>
#include <librsync.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/delta.h"
#include "codec/delta_messages.h"
#include "platform/file_io.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

// Deterministic for a seed, so every run signs and deltas the same bytes; each char is the low 8
// bits of one mt19937 output.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The helpers share files in the fixture's folder: Sign writes "basis" and "sig", Delta reads
// "sig" and writes "new" and "delta", and Patched reads "basis" and "delta". Call them in that
// order; each Sign overwrites the previous case's files.
class DeltaTest : public ProgramFolderTest {
 protected:
  // The stored version's signature as the server makes it.
  void Sign(const std::string& basis) {
    // Blocks of 2048 bytes with an 8-byte MD4 strong sum; the cases build their files from
    // 2048-byte pieces to line up with these blocks. The "e" in each mode asks glibc for
    // close-on-exec.
    write_file(Path("basis"), basis);
    FilePtr in(std::fopen(Path("basis").c_str(), "rbe"));
    FilePtr sig(std::fopen(Path("sig").c_str(), "wbe"));
    ASSERT_EQ(rs_sig_file(in.get(), sig.get(), 2048, 8, RS_MD4_SIG_MAGIC, nullptr), RS_DONE);
  }

  // Returns compute_delta's verdict as the tests read it: 1 for unchanged, 0 for changed and -1
  // for failure; the failure text is dropped here.
  int Delta(const std::string& fresh, int64_t size) {
    write_file(Path("new"), fresh);
    FilePtr sig(std::fopen(Path("sig").c_str(), "rbe"));
    FilePtr in(std::fopen(Path("new").c_str(), "rbe"));
    FilePtr out(std::fopen(Path("delta").c_str(), "wbe"));
    std::string failure;
    return compute_delta(sig.get(), in.get(), out.get(), size, &failure);
  }

  // The stored version patched with the delta, as a restore would rebuild it.
  std::string Patched() {
    FilePtr basis(std::fopen(Path("basis").c_str(), "rbe"));
    FilePtr delta(std::fopen(Path("delta").c_str(), "rbe"));
    FilePtr out(std::fopen(Path("patched").c_str(), "wbe"));
    EXPECT_EQ(rs_patch_file(basis.get(), delta.get(), out.get(), nullptr), RS_DONE);
    // Releasing out before reading makes its buffered bytes reach the file.
    out.reset();
    return read_file(Path("patched"));
  }
};

TEST_F(DeltaTest, UnchangedOnlyWhenTheDeltaRebuildsTheStoredFileInPlace) {
  const std::string a = random_bytes(2048, 1), b = random_bytes(2048, 2), c = random_bytes(2048, 3);
  const std::string tail = random_bytes(700, 4);
  const std::string file = random_bytes(5000, 5);
  std::string one_byte = file;
  one_byte[2500] ^= 0x01;
  const std::string zeros(20480, '\0');

  // The verdict is 1 only when the delta rebuilds the stored file in place: swapped halves match
  // every block yet give 0, and a stored size of 4999 against the same 5000 bytes gives 0. The
  // repeated pattern's stored size is 4 * 2048 + 700 = 8892.
  struct Case {
    const char* fault;
    std::string stored;
    std::string fresh;
    int64_t size;  // the stored size the server reports
    int expected;
  } cases[] = {
      {"an unchanged file with a short last block", file, file, 5000, 1},
      {"two empty files", "", "", 0, 1},
      {"an unchanged file of repeated blocks (zeros) is not a change", zeros, zeros, 20480, 1},
      {"an unchanged file of a repeated pattern", a + b + a + b + tail, a + b + a + b + tail, 4 * 2048 + 700, 1},
      {"one byte changed", file, one_byte, 5000, 0},
      {"swapped halves: the same blocks in another order", a + b, b + a, 4096, 0},
      {"swapped blocks before an unchanged tail", a + b + c + tail, b + a + c + tail, 3 * 2048 + 700, 0},
      {"a block copied over its neighbour", a + b + c, a + a + c, 3 * 2048, 0},
      {"bytes appended", file, file + "x", 5000, 0},
      {"a whole block cut off the end", a + b, a, 4096, 0},
      {"an emptied file", file, "", 5000, 0},
      {"a file where there was none", "", file, 0, 0},
      {"the same bytes but another stored size", file, file, 4999, 0},
      // A stored size too large for its u32: the signature tells where it ends.
      {"size unknown: an unchanged file with a short last block", file, file, DELTA_SIZE_UNKNOWN, 1},
      {"size unknown: an unchanged file of whole blocks", a + b + c, a + b + c, DELTA_SIZE_UNKNOWN, 1},
      {"size unknown: an unchanged file of repeated blocks", zeros, zeros, DELTA_SIZE_UNKNOWN, 1},
      {"size unknown: a whole block cut off the end", a + b, a, DELTA_SIZE_UNKNOWN, 0},
      {"size unknown: cut inside the short last block", file, file.substr(0, 4500), DELTA_SIZE_UNKNOWN, 0},
      {"size unknown: bytes appended", file, file + "x", DELTA_SIZE_UNKNOWN, 0},
      {"size unknown: one byte changed", file, one_byte, DELTA_SIZE_UNKNOWN, 0},
      {"size unknown: swapped blocks", a + b + c, b + a + c, DELTA_SIZE_UNKNOWN, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    Sign(k.stored);
    EXPECT_EQ(Delta(k.fresh, k.size), k.expected);
    EXPECT_EQ(Patched(), k.fresh);  // the delta is right whatever the verdict
  }
}

TEST_F(DeltaTest, FailuresReturnMinusOneWithTheirRedLine) {
  write_file(Path("new"), "contenido");
  struct Case {
    const char* fault;
    std::string signature;
    bool delta_writable;
    const char* line;
  } cases[] = {
      {"a signature that is not one", "basura que no es una firma", true, "ERROR: rs_loadsig_file() ("},
      {"an empty signature stream", "", true, "ERROR: rs_loadsig_file() ("},
      {"a delta that cannot be written", "", false, "ERROR: rs_delta_file() ("},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    // The unwritable case signs an empty file, so the signature loads and the failure can only
    // come from writing the delta.
    if (k.delta_writable) {
      write_file(Path("sig"), k.signature);
    } else {
      Sign("");
    }
    // The delta file is made first so that it can be opened read-only below; writing to that
    // stream then fails.
    write_file(Path("delta"), "");
    FilePtr sig(std::fopen(Path("sig").c_str(), "rbe"));
    FilePtr in(std::fopen(Path("new").c_str(), "rbe"));
    FilePtr out(std::fopen(Path("delta").c_str(), k.delta_writable ? "wbe" : "rbe"));
    std::string failure;
    EXPECT_EQ(compute_delta(sig.get(), in.get(), out.get(), 9, &failure), -1);
    // rfind at position 0 is a prefix test: a result of 0 means failure starts with the expected
    // line.
    EXPECT_EQ(failure.rfind(k.line, 0), 0u) << failure;
  }
}

// A new file read from memory that gives `good` bytes of content, then an
// input/output error (a bad sector) or, when eio is false, its end.
struct FailingRead {
  // Stream read callback: copies up to the good bytes that are left, then reports the end with 0,
  // or returns -1 with errno set to EIO when eio is true; content past good is never given.
  static ssize_t Read(void* cookie, char* buf, size_t n) {
    auto* self = static_cast<FailingRead*>(cookie);
    if (self->pos >= self->good) {
      if (!self->eio) return 0;
      errno = EIO;
      return -1;
    }
    const size_t k = std::min(n, self->good - self->pos);
    std::memcpy(buf, self->content.data() + self->pos, k);
    self->pos += k;
    return static_cast<ssize_t>(k);
  }
  // The object passes itself as the cookie and keeps content by reference, so it must not move,
  // and the string must outlive it.
  FailingRead(const std::string& c, size_t good_bytes, bool fails) : content(c), good(good_bytes), eio(fails) {
    cookie_io_functions_t io{};
    io.read = &FailingRead::Read;
    // glibc's fopencookie with only a read function gives a read-only stream.
    f.reset(fopencookie(this, "r", io));
  }
  const std::string& content;
  size_t good, pos = 0;
  bool eio;
  FilePtr f;
};

TEST_F(DeltaTest, ANewFileThatCannotBeReadWholeIsNoDelta) {
  // 3u << 20 is 3145728 bytes, the total the reasons below measure against: a cut at 1500000 reads
  // as "1500000 de 3145728".
  const std::string stored = random_bytes(3u << 20, 6);
  const std::string fresh = random_bytes(3u << 20, 7);
  const std::string stored_prefix = stored.substr(0, 1u << 20);
  struct Case {
    const char* fault;
    const std::string& signed_version;
    const std::string& file;  // of 3 MiB, read up to `good` bytes
    size_t good;
    bool eio;
    int64_t stored_size;
    const char* reason;
  } cases[] = {
      {"a read error past the first mebibyte", stored, fresh, 1u << 20, true, 3u << 20, "Input/output error"},
      {"a file cut while it is read", stored, fresh, 1500000, false, 3u << 20,
       "fichero incompleto: 1500000 de 3145728 bytes"},
      {"a file that gives no bytes past the first mebibyte", stored, fresh, 1u << 20, false, 3u << 20,
       "fichero incompleto: 1048576 de 3145728 bytes"},
      {"what it gives reads as the stored version", stored_prefix, stored, 1u << 20, false, 1u << 20,
       "fichero incompleto: 1048576 de 3145728 bytes"},
      {"against a stored size the u32 cannot hold", stored_prefix, stored, 1u << 20, false, DELTA_SIZE_UNKNOWN,
       "fichero incompleto: 1048576 de 3145728 bytes"},
      {"one byte short of an unchanged file", stored, stored, (3u << 20) - 1, false, 3u << 20,
       "fichero incompleto: 3145727 de 3145728 bytes"},
  };
  // Each case signs its version, then feeds the failing stream; the result must be
  // DELTA_SOURCE_FAILED even when the bytes read match the signed version exactly, as in the
  // stored_prefix cases.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    Sign(k.signed_version);
    FilePtr sig(std::fopen(Path("sig").c_str(), "rbe"));
    FilePtr out(std::fopen(Path("delta").c_str(), "wbe"));
    FailingRead in(k.file, k.good, k.eio);
    std::string failure;
    // The last argument, 3 MiB, is the size the bytes read are held to; the stream here is a
    // cookie with no file behind it.
    EXPECT_EQ(compute_delta(sig.get(), in.f.get(), out.get(), k.stored_size, &failure, 3u << 20),
              DELTA_SOURCE_FAILED);
    EXPECT_EQ(failure, k.reason);
  }
}

TEST_F(DeltaTest, AFileOnDiskTellsItsOwnSize) {
  // A kernel attribute says 4096 bytes and gives a few.
  const char* attribute = "/sys/devices/system/cpu/online";
  struct stat st;
  // Skipped unless stat reports more bytes than reading gives, which is the case this test needs.
  if (stat(attribute, &st) != 0 || static_cast<size_t>(st.st_size) <= read_file(attribute).size())
    GTEST_SKIP() << attribute << " gives its whole size here";
  Sign(read_file(attribute));
  FilePtr sig(std::fopen(Path("sig").c_str(), "rbe"));
  FilePtr in(std::fopen(attribute, "rbe"));
  FilePtr out(std::fopen(Path("delta").c_str(), "wbe"));
  std::string failure;
  // The stored size 4 does not matter: reading ends short of the size stat reports, so the result
  // is a source failure, not a verdict.
  EXPECT_EQ(compute_delta(sig.get(), in.get(), out.get(), 4, &failure), DELTA_SOURCE_FAILED);
  EXPECT_EQ(failure.rfind("fichero incompleto: ", 0), 0u) << failure;
}

// The library's own lines (a warning, and the two it prints about a signature it
// cannot read) reach the sink a program routes them to, never standard error; with
// no sink they go nowhere.
TEST_F(DeltaTest, TheLibrarysOwnLinesGoWhereTheProgramSendsThem) {
  write_file(Path("sig"), "garbage, and no signature");
  std::vector<std::pair<bool, std::string>> got;
  ::testing::internal::CaptureStderr();
  // The sink gets each line with a flag: false for a warning, true for an error.
  route_delta_messages([&got](bool error, const std::string& text) { got.emplace_back(error, text); });
  // The strong sum the server uses is short for a file of 1 GiB: the library warns.
  rs_magic_number magic = RS_MD4_SIG_MAGIC;
  size_t block = 2048, strong = 8;
  // Sizing a signature for 1 GiB with this 8-byte strong sum gives the one warning.
  EXPECT_EQ(rs_sig_args(int64_t{1} << 30, &magic, &block, &strong), RS_DONE);
  // The garbage signature fails to load and gives the two error lines.
  EXPECT_EQ(Delta("new bytes", 9), -1);
  // The count after routing, compared below once the sink is removed and the same calls run again.
  const size_t routed = got.size();
  // Null removes the sink; the repeated calls must then print nothing to standard error either.
  route_delta_messages(nullptr);
  EXPECT_EQ(Delta("new bytes", 9), -1);
  EXPECT_EQ(rs_sig_args(int64_t{1} << 30, &magic, &block, &strong), RS_DONE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got.size(), routed) << "nothing reached the sink once it was taken away";
  // One warning, then two errors, in the order the calls ran.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].first);
  EXPECT_NE(got[0].second.find("strong_len=8 smaller than recommended minimum"), std::string::npos) << got[0].second;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].first) << got[i].second;
    EXPECT_EQ(got[i].second.rfind("librsync: ERROR: ", 0), 0u) << got[i].second;
  }
  // Each routed text is a single line with no trailing newline.
  for (const auto& [error, text] : got) EXPECT_EQ(text.find('\n'), std::string::npos) << "one line: " << text;
}

}  // namespace
}  // namespace brisko::test
