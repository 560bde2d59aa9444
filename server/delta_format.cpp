/*
 * Deltas in librsync's format are read and written here. for_each_delta_command walks a delta file
 * after its 4-byte magic, decoding each command's opcode and big-endian operands. Literal bytes
 * are not read: their file offset is reported and they are skipped with a seek. DeltaWriter writes
 * the magic on construction and holds a copy back while it grows, so adjoining copies become one
 * command. The copy is written when a literal, a non-adjoining copy or End comes.
 */
#include "server/delta_format.h"

#include <librsync.h>
#include <sys/types.h>

namespace brisko::server {

namespace {

// The commands' first bytes.
constexpr int OP_END = 0x00;
// Opcodes 0x01 to 0x40 carry the literal length in the opcode itself.
constexpr int OP_LITERAL_IMMEDIATE_LAST = 0x40;  // 0x01..0x40: a literal of that many bytes
constexpr int OP_LITERAL_N1 = 0x41;              // ..0x44: its length in 1, 2, 4 or 8 bytes
// There are 16 copy opcodes, one for each pair of widths. For example, 0x4A gives (0x4A-0x45)/4 =
// 1 and %4 = 1, so both the offset and the length are 2 bytes.
constexpr int OP_COPY_N1_N1 = 0x45;              // ..0x54: offset and length, 1, 2, 4 or 8 bytes each
constexpr int OP_COPY_N8_N8 = 0x54;
constexpr size_t WIDTHS[] = {1, 2, 4, 8};

bool read_be(FILE* f, size_t width, uint64_t* v) {
  uint8_t b[8];
  if (std::fread(b, 1, width, f) != width) return false;
  *v = 0;
  for (size_t i = 0; i < width; ++i) *v = *v << 8 | b[i];
  return true;
}

// The index into WIDTHS of the fewest bytes that hold v.
int width_index(uint64_t v) {
  if (v <= 0xFF) return 0;
  if (v <= 0xFFFF) return 1;
  if (v <= 0xFFFFFFFFu) return 2;
  return 3;
}

size_t put_be(uint8_t* at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) at[i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
  return width;
}

}  // namespace

bool for_each_delta_command(FILE* delta, const std::function<bool(const DeltaCommand&)>& each) {
  // The file's size is learned first, so that a literal longer than the bytes left in the file is
  // rejected before any seek past it.
  if (::fseeko(delta, 0, SEEK_END) != 0) return false;
  const off_t end = ::ftello(delta);
  std::rewind(delta);
  uint64_t magic = 0;
  if (end < 0 || !read_be(delta, 4, &magic) || magic != RS_DELTA_MAGIC) return false;
  const auto size = static_cast<uint64_t>(end);
  for (;;) {
    // EOF before OP_END means a truncated delta, so the result is false.
    const int op = std::fgetc(delta);
    if (op == EOF) return false;
    if (op == OP_END) return true;
    if (op > OP_COPY_N8_N8) return false;
    DeltaCommand c;
    if (op >= OP_COPY_N1_N1) {
      c.copy = true;
      if (!read_be(delta, WIDTHS[(op - OP_COPY_N1_N1) / 4], &c.from) ||
          !read_be(delta, WIDTHS[(op - OP_COPY_N1_N1) % 4], &c.len))
        return false;
    } else {
      c.len = static_cast<uint64_t>(op);
      if (op > OP_LITERAL_IMMEDIATE_LAST && !read_be(delta, WIDTHS[op - OP_LITERAL_N1], &c.len)) return false;
      const off_t at = ::ftello(delta);
      // For a literal, from is the file offset where its bytes start.
      if (at < 0 || c.len > size - static_cast<uint64_t>(at)) return false;
      c.from = static_cast<uint64_t>(at);
      if (::fseeko(delta, static_cast<off_t>(c.len), SEEK_CUR) != 0) return false;
    }
    // Zero-length commands are dropped and never handed to each.
    if (c.len > 0 && !each(c)) return false;
  }
}

bool read_delta_commands(FILE* delta, size_t max, std::vector<DeltaCommand>* out) {
  out->clear();
  return for_each_delta_command(delta, [&](const DeltaCommand& c) {
    // Returning false stops the walk, so more than max commands fails the whole read.
    if (out->size() >= max) return false;
    out->push_back(c);
    return true;
  });
}

// ---------------------------------------------------------------------------------

DeltaWriter::DeltaWriter(FILE* out) : out_(out) {
  uint8_t magic[4];
  put_be(magic, RS_DELTA_MAGIC, 4);
  Put(magic, sizeof magic);
}

bool DeltaWriter::Put(const uint8_t* data, size_t len) {
  // Once a write fails, failed_ stays set, and every later call reports false.
  if (failed_ || std::fwrite(data, 1, len, out_) != len) failed_ = true;
  size_ += len;
  return !failed_;
}

bool DeltaWriter::Copy(uint64_t from, uint64_t len) {
  if (len == 0) return !failed_;
  // With a copy pending at 100 for 50 bytes, Copy(150, 20) only extends it to 70 bytes.
  if (pending_len_ > 0 && pending_from_ + pending_len_ == from) {
    pending_len_ += len;
    return !failed_;
  }
  if (!FlushCopy()) return false;
  pending_from_ = from;
  pending_len_ = len;
  return true;
}

uint64_t DeltaWriter::Size() const {
  if (pending_len_ == 0) return size_;
  // A pending copy is counted as the bytes FlushCopy would write: an opcode plus the widths of its
  // offset and length.
  return size_ + 1 + WIDTHS[width_index(pending_from_)] + WIDTHS[width_index(pending_len_)];
}

bool DeltaWriter::FlushCopy() {
  if (pending_len_ == 0) return !failed_;
  const int wf = width_index(pending_from_), wl = width_index(pending_len_);
  uint8_t cmd[17];
  // For offset 300 and length 70000, wf = 1 and wl = 2, giving opcode 0x4B and 1+2+4 = 7 bytes.
  cmd[0] = static_cast<uint8_t>(OP_COPY_N1_N1 + wf * 4 + wl);
  size_t n = 1;
  n += put_be(cmd + n, pending_from_, WIDTHS[wf]);
  n += put_be(cmd + n, pending_len_, WIDTHS[wl]);
  pending_len_ = 0;
  ++commands_;
  return Put(cmd, n);
}

bool DeltaWriter::Literal(const uint8_t* data, size_t len) {
  // A pending copy must be written before the literal to keep the commands in order.
  if (!FlushCopy()) return false;
  if (len == 0) return true;
  uint8_t head[9];
  size_t n = 1;
  if (len <= OP_LITERAL_IMMEDIATE_LAST) {
    head[0] = static_cast<uint8_t>(len);
  } else {
    const int w = width_index(len);
    head[0] = static_cast<uint8_t>(OP_LITERAL_N1 + w);
    n += put_be(head + 1, len, WIDTHS[w]);
  }
  ++commands_;
  return Put(head, n) && Put(data, len);
}

bool DeltaWriter::End() {
  const uint8_t end = OP_END;
  return FlushCopy() && Put(&end, 1) && std::fflush(out_) == 0;
}

}  // namespace brisko::server
