#include "codec/delta.h"

#include <librsync.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/format_text.h"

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

// Job input from a stream.
struct FileSource {
  FILE* f;
  std::vector<char> buf = std::vector<char>(IO_BLOCK);
};

rs_result fill_from_file(rs_job_t*, rs_buffers_t* b, void* opaque) {
  auto* src = static_cast<FileSource*>(opaque);
  if (b->eof_in || b->avail_in > 0) return RS_DONE;
  size_t got = std::fread(src->buf.data(), 1, src->buf.size(), src->f);
  if (got == 0) {
    if (std::ferror(src->f)) return RS_IO_ERROR;
    b->eof_in = 1;
  }
  b->next_in = src->buf.data();
  b->avail_in = got;
  return RS_DONE;
}

// Job output to the delta stream, read by the identity check on the way.
struct DeltaSink {
  FILE* f;
  IdentityCheck* check;
  std::vector<char> buf = std::vector<char>(IO_BLOCK);
};

rs_result drain_to_file(rs_job_t*, rs_buffers_t* b, void* opaque) {
  auto* sink = static_cast<DeltaSink*>(opaque);
  if (b->next_out) {
    size_t present = static_cast<size_t>(b->next_out - sink->buf.data());
    if (present > 0 && std::fwrite(sink->buf.data(), 1, present, sink->f) != present) return RS_IO_ERROR;
    if (sink->check) sink->check->Feed(reinterpret_cast<const uint8_t*>(sink->buf.data()), present);
  }
  b->next_out = sink->buf.data();
  b->avail_out = sink->buf.size();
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

// ---------------------------------------------------------------------------------
// A large file in pieces.

// A file this large is compared in pieces on threads of their own, each piece
// against the whole signature: one large file would otherwise hold its block on
// one core. Each piece loads the signature anew (librsync counts its searches in
// the signature itself), so pieces are few and large.
constexpr uint64_t PIECE_MIN = 16u << 20;
constexpr size_t PIECES_MAX = 4;

// Job input from bytes [at, end) of a descriptor, read at their offsets.
struct RangeSource {
  int fd;
  uint64_t at, end;
  std::vector<char> buf = std::vector<char>(IO_BLOCK);
};

rs_result fill_from_range(rs_job_t*, rs_buffers_t* b, void* opaque) {
  auto* src = static_cast<RangeSource*>(opaque);
  if (b->eof_in || b->avail_in > 0) return RS_DONE;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(src->buf.size(), src->end - src->at));
  ssize_t got = 0;
  if (want > 0) {
    do got = ::pread(src->fd, src->buf.data(), want, static_cast<off_t>(src->at));
    while (got < 0 && errno == EINTR);
    if (got < 0) return RS_IO_ERROR;
  }
  // A file cut short since its size was taken ends the piece where it ends.
  if (got == 0) b->eof_in = 1;
  src->at += static_cast<uint64_t>(got);
  b->next_in = src->buf.data();
  b->avail_in = static_cast<size_t>(got);
  return RS_DONE;
}

// One piece's own delta (magic, commands, end) in a temporary file.
struct Piece {
  uint64_t at = 0, end = 0;
  std::unique_ptr<FILE, int (*)(FILE*)> out{nullptr, &std::fclose};
  bool done = false;
  std::string failure;

  void Run(const std::vector<uint8_t>& sig_data, int fd) {
    SignaturePtr sig = matching_signature(sig_data, &failure);
    if (!sig) return;
    RangeSource src{fd, at, end};
    DeltaSink sink{out.get(), nullptr};
    done = drive_delta(sig.get(), fill_from_range, &src, sink, &failure);
  }
};

// The pieces a file of this many bytes is compared in.
size_t piece_count(uint64_t size) {
  const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<size_t>(std::clamp<uint64_t>(size / PIECE_MIN, 1, std::min<uint64_t>(PIECES_MAX, cores)));
}

// Copies bytes [from, to) of a piece's delta to the delta, through the check.
bool copy_piece(FILE* in, long from, long to, FILE* delta, IdentityCheck& check) {
  if (std::fseek(in, from, SEEK_SET) != 0) return false;
  char buf[IO_BLOCK];
  for (long left = to - from; left > 0;) {
    const size_t n = std::fread(buf, 1, static_cast<size_t>(std::min<long>(left, sizeof buf)), in);
    if (n == 0 || std::fwrite(buf, 1, n, delta) != n) return false;
    check.Feed(reinterpret_cast<const uint8_t*>(buf), n);
    left -= static_cast<long>(n);
  }
  return true;
}

// The pieces' deltas made one: the first one's magic, every piece's commands in
// order (each copy names its offset in the stored version, so it holds wherever it
// stands), the last one's end.
bool join_pieces(std::vector<Piece>& pieces, FILE* delta, IdentityCheck& check) {
  for (size_t k = 0; k < pieces.size(); ++k) {
    FILE* in = pieces[k].out.get();
    if (std::fseek(in, 0, SEEK_END) != 0) return false;
    const long len = std::ftell(in);
    // Each holds at least its magic and its end.
    if (len < 5) return false;
    const long from = k == 0 ? 0 : 4;
    const long to = k + 1 == pieces.size() ? len : len - 1;
    if (!copy_piece(in, from, to, delta, check)) return false;
  }
  return std::fflush(delta) == 0;
}

// The delta of a large file made in pieces at once; 1, 0 or -1 as compute_delta,
// or 2 when it cannot be made so (no temporary file): the caller makes it whole.
int delta_in_pieces(const std::vector<uint8_t>& sig_data, FILE* new_file, FILE* delta, int64_t size,
                    std::string* failure) {
  const int fd = ::fileno(new_file);
  struct stat st;
  const off_t start = ::ftello(new_file);
  if (fd < 0 || start < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < start) return 2;
  const uint64_t length = static_cast<uint64_t>(st.st_size - start);
  const size_t count = piece_count(length);
  const uint64_t block = sig_data.size() >= 12 ? read_be(sig_data.data() + 4, 4) : 0;
  if (count < 2 || block == 0) return 2;
  // Piece boundaries fall on block boundaries, where an unchanged file's matches
  // start and end anyway.
  const uint64_t each = (length / count + block - 1) / block * block;
  std::vector<Piece> pieces(count);
  for (size_t k = 0; k < count; ++k) {
    Piece& p = pieces[k];
    p.at = static_cast<uint64_t>(start) + std::min(length, k * each);
    p.end = k + 1 == count ? static_cast<uint64_t>(st.st_size) : static_cast<uint64_t>(start) + std::min(length, (k + 1) * each);
    p.out.reset(std::tmpfile());
    if (!p.out) return 2;
  }
  std::vector<std::thread> threads;
  size_t started = 1;
  for (; started < count; ++started) {
    try {
      threads.emplace_back([&pieces, &sig_data, fd, started] { pieces[started].Run(sig_data, fd); });
    } catch (const std::system_error&) {
      break;  // what no thread took is done here
    }
  }
  pieces[0].Run(sig_data, fd);
  for (size_t k = started; k < count; ++k) pieces[k].Run(sig_data, fd);
  for (std::thread& t : threads) t.join();
  for (const Piece& p : pieces) {
    if (!p.done) {
      *failure = p.failure;
      return -1;
    }
  }
  BlockSums sums(sig_data);
  IdentityCheck check(sums);
  if (!join_pieces(pieces, delta, check)) {
    *failure = format_text(LOG_TEXT_MAX, "ERROR: rs_delta_file() (%s).", rs_strerror(RS_IO_ERROR));
    return -1;
  }
  return size >= 0 && check.Identical(static_cast<uint64_t>(size)) ? 1 : 0;
}

}  // namespace

int compute_delta(FILE* signature, FILE* new_file, FILE* delta, int64_t size, std::string* failure) {
  std::vector<uint8_t> sig_data;
  if (!read_whole(signature, sig_data)) {
    *failure = format_text(LOG_TEXT_MAX, "ERROR: rs_loadsig_file() (%s).", rs_strerror(RS_IO_ERROR));
    return -1;
  }
  return compute_delta(sig_data, new_file, delta, size, failure);
}

int compute_delta(const std::vector<uint8_t>& sig_data, FILE* new_file, FILE* delta, int64_t size,
                  std::string* failure) {
  const int pieces = delta_in_pieces(sig_data, new_file, delta, size, failure);
  if (pieces != 2) return pieces;
  SignaturePtr sig = matching_signature(sig_data, failure);
  if (!sig) return -1;
  BlockSums sums(sig_data);
  IdentityCheck check(sums);
  FileSource src{new_file};
  DeltaSink sink{delta, &check};
  if (!drive_delta(sig.get(), fill_from_file, &src, sink, failure)) return -1;
  return size >= 0 && check.Identical(static_cast<uint64_t>(size)) ? 1 : 0;
}

size_t delta_pieces(uint64_t size) { return piece_count(size); }

}  // namespace brisko
