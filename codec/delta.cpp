#include "codec/delta.h"

#include <librsync.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/format_text.h"
#include "platform/errors.h"

namespace brisko {

namespace {

constexpr size_t IO_BLOCK = 64 * 1024;

// Delta commands (librsync's delta format).
constexpr uint8_t OP_END = 0x00;
constexpr uint8_t OP_COPY_FIRST = 0x45;  // COPY_N1_N1
constexpr uint8_t OP_COPY_LAST = 0x54;   // COPY_N8_N8

uint64_t read_be(const uint8_t* p, size_t len) {
  uint64_t v = 0;
  for (size_t i = 0; i < len; ++i) v = v << 8 | p[i];
  return v;
}

struct SignatureFree {
  void operator()(rs_signature_t* s) const { rs_free_sumset(s); }
};
struct JobFree {
  void operator()(rs_job_t* j) const { rs_job_free(j); }
};

// The block sums of the stored version, as the signature lists them: a header of
// magic, block length and strong-sum length, then per block a 4-byte weak sum and
// the strong sum.
class BlockSums {
 public:
  explicit BlockSums(const std::vector<uint8_t>& sig) : sig_(sig) {
    if (sig.size() < 12) return;
    uint64_t block = read_be(sig.data() + 4, 4);
    uint64_t entry = 4 + read_be(sig.data() + 8, 4);
    if (block == 0 || entry > 4 + 64 || (sig.size() - 12) % entry != 0) return;
    block_len_ = block;
    entry_len_ = entry;
    count_ = (sig.size() - 12) / entry;
  }

  // Whether bytes [from, from + len) of the stored version read the same as bytes
  // [to, to + len), judged by block sums as every match of the delta is.
  bool SamePlace(uint64_t from, uint64_t to, uint64_t len) const {
    if (from == to) return true;
    // A short last block matches only itself, so any other move is a change.
    if (block_len_ == 0 || from % block_len_ || to % block_len_ || len % block_len_) return false;
    uint64_t a = from / block_len_, b = to / block_len_, n = len / block_len_;
    if (a + n > count_ || b + n > count_) return false;
    for (uint64_t k = 0; k < n; ++k) {
      if (std::memcmp(Entry(a + k), Entry(b + k), entry_len_) != 0) return false;
    }
    return true;
  }

  // Whether a version of n bytes ends in the signature's last block: the stored
  // version's own length, when n is made of its blocks in their places.
  bool EndsInLastBlock(uint64_t n) const {
    if (count_ == 0) return n == 0;
    return n > (count_ - 1) * block_len_ && n <= count_ * block_len_;
  }

 private:
  const uint8_t* Entry(uint64_t i) const { return sig_.data() + 12 + i * entry_len_; }
  const std::vector<uint8_t>& sig_;
  uint64_t block_len_ = 0, entry_len_ = 0, count_ = 0;
};

// Reads the delta as it is written and tells whether applying it to the stored
// version gives the stored version back: copies only, each landing where its bytes
// already were, ending exactly at the stored size. Literal data, rearranged blocks
// or a different length are a change.
class IdentityCheck {
 public:
  explicit IdentityCheck(const BlockSums& sums) : sums_(sums) {}

  void Feed(const uint8_t* p, size_t len) {
    for (size_t i = 0; i < len && state_ == State::Reading; ++i) Byte(p[i]);
  }

  bool Identical(uint64_t size) const { return state_ == State::Ended && out_pos_ == size; }
  // The stored size unknown: every byte read of the new file is the stored version's
  // own, to the end of its last block.
  bool IdenticalToEnd(uint64_t read) const {
    return state_ == State::Ended && out_pos_ == read && sums_.EndsInLastBlock(read);
  }

 private:
  enum class State { Reading, Ended, Changed };

  void Byte(uint8_t c) {
    pending_[have_++] = c;
    if (magic_left_ > 0) {
      if (--magic_left_ == 0) {
        if (read_be(pending_, 4) != RS_DELTA_MAGIC) state_ = State::Changed;
        have_ = 0;
      }
      return;
    }
    uint8_t op = pending_[0];
    if (have_ == 1) {
      if (op == OP_END) {
        state_ = State::Ended;
        return;
      }
      if (op < OP_COPY_FIRST || op > OP_COPY_LAST) {
        state_ = State::Changed;  // literal data or a command we do not expect
        return;
      }
      static constexpr size_t widths[] = {1, 2, 4, 8};
      off_len_ = widths[(op - OP_COPY_FIRST) / 4];
      len_len_ = widths[(op - OP_COPY_FIRST) % 4];
      return;
    }
    if (have_ < 1 + off_len_ + len_len_) return;
    uint64_t from = read_be(pending_ + 1, off_len_);
    uint64_t len = read_be(pending_ + 1 + off_len_, len_len_);
    have_ = 0;
    if (len > UINT64_MAX - out_pos_ || !sums_.SamePlace(from, out_pos_, len)) {
      state_ = State::Changed;
      return;
    }
    out_pos_ += len;
  }

  const BlockSums& sums_;
  State state_ = State::Reading;
  int magic_left_ = 4;
  uint8_t pending_[17] = {};
  size_t have_ = 0;
  size_t off_len_ = 0, len_len_ = 0;
  uint64_t out_pos_ = 0;
};

// Job input from memory, all at once.
struct MemorySource {
  const std::vector<uint8_t>* data;
};

rs_result fill_from_memory(rs_job_t*, rs_buffers_t* b, void* opaque) {
  auto* src = static_cast<MemorySource*>(opaque);
  if (b->eof_in) return RS_DONE;
  b->next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(src->data->data()));
  b->avail_in = src->data->size();
  b->eof_in = 1;
  return RS_DONE;
}

// The job's input and output room, kept by each thread from one delta to the next:
// a delta per small file would otherwise allocate, clear and give back both blocks
// (and the allocator hand their pages back to the system) for a few bytes of use.
struct JobRoom {
  std::unique_ptr<char[]> in{new char[IO_BLOCK]};
  std::unique_ptr<char[]> out{new char[IO_BLOCK]};
};

JobRoom& job_room() {
  thread_local JobRoom room;
  return room;
}

// Job input from a stream, counting what it gives.
struct FileSource {
  FILE* f;
  char* buf;
  uint64_t read = 0;
  int err = 0;
};

rs_result fill_from_file(rs_job_t*, rs_buffers_t* b, void* opaque) {
  auto* src = static_cast<FileSource*>(opaque);
  if (b->eof_in || b->avail_in > 0) return RS_DONE;
  size_t got = std::fread(src->buf, 1, IO_BLOCK, src->f);
  src->read += got;
  if (got == 0) {
    if (std::ferror(src->f)) {
      src->err = errno ? errno : EIO;
      return RS_IO_ERROR;
    }
    b->eof_in = 1;
  }
  b->next_in = src->buf;
  b->avail_in = got;
  return RS_DONE;
}

// Job output to the delta stream, read by the identity check on the way.
struct DeltaSink {
  FILE* f;
  IdentityCheck* check;
  char* buf;
};

rs_result drain_to_file(rs_job_t*, rs_buffers_t* b, void* opaque) {
  auto* sink = static_cast<DeltaSink*>(opaque);
  if (b->next_out) {
    size_t present = static_cast<size_t>(b->next_out - sink->buf);
    if (present > 0 && std::fwrite(sink->buf, 1, present, sink->f) != present) return RS_IO_ERROR;
    sink->check->Feed(reinterpret_cast<const uint8_t*>(sink->buf), present);
  }
  b->next_out = sink->buf;
  b->avail_out = IO_BLOCK;
  return RS_DONE;
}

bool read_whole(FILE* f, std::vector<uint8_t>& out) {
  uint8_t buf[IO_BLOCK];
  for (;;) {
    size_t got = std::fread(buf, 1, sizeof buf, f);
    out.insert(out.end(), buf, buf + got);
    if (got < sizeof buf) return !std::ferror(f);
  }
}

// The signature as librsync's sum set; nullptr with the reason in failure.
rs_signature_t* load_signature(const std::vector<uint8_t>& data, std::string* failure) {
  rs_signature_t* sig = nullptr;
  std::unique_ptr<rs_job_t, JobFree> job(rs_loadsig_begin(&sig));
  MemorySource src{&data};
  rs_buffers_t buffers{};
  rs_result r = rs_job_drive(job.get(), &buffers, fill_from_memory, &src, nullptr, nullptr);
  if (r != RS_DONE) {
    if (sig) rs_free_sumset(sig);
    *failure = format_text(LOG_TEXT_MAX, "ERROR: rs_loadsig_file() (%s).", rs_strerror(r));
    return nullptr;
  }
  return sig;
}

using SignaturePtr = std::unique_ptr<rs_signature_t, SignatureFree>;

// The signature loaded with its hash table, ready for a delta job; nullptr with
// the reason in failure.
SignaturePtr matching_signature(const std::vector<uint8_t>& data, std::string* failure) {
  SignaturePtr sig(load_signature(data, failure));
  if (!sig) return nullptr;
  rs_result r = rs_build_hash_table(sig.get());
  if (r != RS_DONE) {
    *failure = format_text(LOG_TEXT_MAX, "ERROR: rs_build_hash_table() (%s).", rs_strerror(r));
    return nullptr;
  }
  return sig;
}

// Runs a delta job from src's fill to sink; false with the reason in failure.
bool drive_delta(rs_signature_t* sig, rs_driven_cb fill, void* src, DeltaSink& sink, std::string* failure) {
  std::unique_ptr<rs_job_t, JobFree> job(rs_delta_begin(sig));
  rs_buffers_t buffers{};
  rs_result r = rs_job_drive(job.get(), &buffers, fill, src, drain_to_file, &sink);
  if (r == RS_DONE && std::fflush(sink.f) != 0) r = RS_IO_ERROR;
  if (r == RS_DONE) return true;
  *failure = format_text(LOG_TEXT_MAX, "ERROR: rs_delta_file() (%s).", rs_strerror(r));
  return false;
}

}  // namespace

int compute_delta(FILE* signature, FILE* new_file, FILE* delta, int64_t size, std::string* failure,
                  int64_t new_size) {
  std::vector<uint8_t> sig_data;
  if (!read_whole(signature, sig_data)) {
    *failure = format_text(LOG_TEXT_MAX, "ERROR: rs_loadsig_file() (%s).", rs_strerror(RS_IO_ERROR));
    return -1;
  }
  return compute_delta(sig_data, new_file, delta, size, failure, new_size);
}

int compute_delta(const std::vector<uint8_t>& sig_data, FILE* new_file, FILE* delta, int64_t size,
                  std::string* failure, int64_t new_size) {
  SignaturePtr sig = matching_signature(sig_data, failure);
  if (!sig) return -1;
  BlockSums sums(sig_data);
  IdentityCheck check(sums);
  JobRoom& room = job_room();
  // What is left of the file as the read begins: a read that ends before it has
  // missed part of the file, and its delta would make a file that never was.
  int64_t expected = new_size;
  struct stat st;
  if (expected < 0 && fstat(fileno(new_file), &st) == 0)
    expected = static_cast<int64_t>(st.st_size) - std::max(std::ftell(new_file), 0L);
  FileSource src{new_file, room.in.get()};
  DeltaSink sink{delta, &check, room.out.get()};
  const bool done = drive_delta(sig.get(), fill_from_file, &src, sink, failure);
  if (src.err) {
    *failure = errno_text_of(src.err);
    return DELTA_SOURCE_FAILED;
  }
  if (!done) return -1;
  if (expected >= 0 && src.read < static_cast<uint64_t>(expected)) {
    *failure = format_text(LOG_TEXT_MAX, "fichero incompleto: %llu de %lld bytes",
                           static_cast<unsigned long long>(src.read), static_cast<long long>(expected));
    return DELTA_SOURCE_FAILED;
  }
  if (size == DELTA_SIZE_UNKNOWN) return check.IdenticalToEnd(src.read) ? 1 : 0;
  return size >= 0 && check.Identical(static_cast<uint64_t>(size)) ? 1 : 0;
}

}  // namespace brisko
