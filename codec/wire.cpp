/*
 * Implements the codecs declared in wire.h: frames, file pieces, login and quota records, and the
 * two file bodies. Each PC1 call restarts from the key, so every function cuts its calls at fixed
 * field boundaries that the peer repeats. A piece runs Twofish over its whole 16-byte blocks and
 * PC1 over the remaining tail. Compressed sends take one of two paths, and both produce the same
 * block format. Files under 4 MiB, or of unknown size, go through a hand-built zlib stream of
 * deflate_chunk chunks; larger files go through zlib's deflate. The receiver inflates each piece
 * as it arrives and caps block lengths and output size.
 */
#include "codec/wire.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "codec/deflate_chunk.h"
#include "codec/keystore_format.h"
#include "codec/md5.h"
#include "codec/pc1.h"
#include "codec/twofish.h"

namespace brisko {

void pc1_encrypt_field(const KeyContext& ctx, uint8_t* buf, size_t len) {
  pc1_crypt(PC1_ENCRYPT, ctx.KeyText, buf, static_cast<long>(len));
}

void pc1_decrypt_field(const KeyContext& ctx, uint8_t* buf, size_t len) {
  pc1_crypt(PC1_DECRYPT, ctx.KeyText, buf, static_cast<long>(len));
}

// Example: a 16-byte payload gives total 21. PC1 then runs once over bytes 0-3 and once over bytes
// 4-20. Both limits are checked before anything is written to out.
size_t build_frame(const KeyContext& ctx, uint8_t command, const void* payload, size_t payload_len,
                   uint8_t* out, size_t out_size) {
  size_t total = FRAME_HEADER_SIZE + payload_len;
  if (total > FRAME_MAX || total > out_size) return 0;
  put_u32le(out, static_cast<uint32_t>(total));
  out[4] = command;
  if (payload_len) std::memcpy(out + FRAME_HEADER_SIZE, payload, payload_len);
  // The length is enciphered alone so that a reader can decipher it first with open_frame_length
  // and learn how many more bytes to read.
  pc1_encrypt_field(ctx, out, 4);
  pc1_encrypt_field(ctx, out + 4, total - 4);
  return total;
}

// The caller should check the result with frame_length_ok before reading TotalLength - 4 further
// bytes for open_frame_body.
uint32_t open_frame_length(const KeyContext& ctx, uint8_t* header4) {
  pc1_decrypt_field(ctx, header4, 4);
  return get_u32le(header4);
}

void open_frame_body(const KeyContext& ctx, uint8_t* body, size_t len) { pc1_decrypt_field(ctx, body, len); }

namespace {

// Rounds n down to whole 16-byte blocks and converts bytes to bits, which blockEncrypt counts. For
// example, n = 40 gives 256 bits, and any n below 16 gives 0.
int twofish_bits(size_t n) { return static_cast<int>(n / 16 * 16 * 8); }

}  // namespace

bool twofish_encrypt_blocks(KeyContext& ctx, const uint8_t* in, uint8_t* out, size_t n) {
  int bits = twofish_bits(n);
  // With no whole block the Twofish call is skipped and success is reported, so a piece under 16
  // bytes is enciphered by PC1 alone.
  if (bits == 0) return true;
  return blockEncrypt(&ctx.cipher, &ctx.key, in, bits, out) == bits;
}

bool twofish_decrypt_blocks(KeyContext& ctx, const uint8_t* in, uint8_t* out, size_t n) {
  int bits = twofish_bits(n);
  if (bits == 0) return true;
  return blockDecrypt(&ctx.cipher, &ctx.key, in, bits, out) == bits;
}

bool encrypt_piece(KeyContext& ctx, const uint8_t* plain, uint8_t* cipher, size_t n) {
  // Example: n = 100 gives 96 bytes through Twofish and a 4-byte PC1 tail; n = 8192 has no tail.
  size_t whole = n / 16 * 16;
  bool ok = twofish_encrypt_blocks(ctx, plain, cipher, whole);
  if (n > whole) {
    // The tail is first copied to the output because PC1 works in place.
    std::memmove(cipher + whole, plain + whole, n - whole);
    pc1_encrypt_field(ctx, cipher + whole, n - whole);
  }
  // Only the Twofish part can fail; a PC1 tail is always written.
  return ok;
}

bool decrypt_piece(KeyContext& ctx, const uint8_t* cipher, uint8_t* plain, size_t n) {
  size_t whole = n / 16 * 16;
  bool ok = twofish_decrypt_blocks(ctx, cipher, plain, whole);
  if (n > whole) {
    std::memmove(plain + whole, cipher + whole, n - whole);
    pc1_decrypt_field(ctx, plain + whole, n - whole);
  }
  return ok;
}

// Offsets: 0-3 the length 11, 4 the command 1, 5-6 group, 7-10 number. Nothing is enciphered.
void build_login_request(uint16_t group, uint32_t number, uint8_t out[LOGIN_REQUEST_SIZE]) {
  put_u32le(out, LOGIN_REQUEST_SIZE);
  out[4] = 1;
  put_u16le(out + 5, group);
  put_u32le(out + 7, number);
}

bool parse_login_request(const uint8_t in[LOGIN_REQUEST_SIZE], uint16_t* group, uint32_t* number) {
  // On false, *group and *number are left untouched.
  if (get_u32le(in) != LOGIN_REQUEST_SIZE || in[4] != 1) return false;
  *group = get_u16le(in + 5);
  *number = get_u32le(in + 7);
  return true;
}

namespace {

void md5_of(const uint8_t* data, size_t len, uint8_t digest[16]) {
  MD5_CTX c;
  md5_init(&c);
  md5_update(&c, data, len);
  md5_final(digest, &c);
}

}  // namespace

void build_login_answer(const uint8_t challenge[LOGIN_CHALLENGE_SIZE], const uint8_t session_key[16],
                        const uint8_t stored2[16], const uint8_t stored1[16], uint8_t out[LOGIN_ANSWER_SIZE]) {
  xor_bytes(challenge, challenge + 16, out, 16);
  std::memcpy(out + 16, session_key, 16);
  std::memcpy(out + 32, stored2, 16);
  // The MD5 must be taken after bytes 0-47 are filled in; stored1, written next, lies outside the
  // check.
  md5_of(out, 48, out + 48);
  std::memcpy(out + 64, stored1, 16);
}

void parse_login_answer(const uint8_t in[LOGIN_ANSWER_SIZE], LoginAnswer* answer) {
  std::memcpy(answer->proof, in, 16);
  std::memcpy(answer->session_key, in + 16, 16);
  std::memcpy(answer->stored2, in + 32, 16);
  std::memcpy(answer->check, in + 48, 16);
  std::memcpy(answer->stored1, in + 64, 16);
}

bool login_answer_proof_ok(const uint8_t challenge[LOGIN_CHALLENGE_SIZE], const LoginAnswer& answer) {
  uint8_t diff = 0;
  // The differences are ORed over all 16 bytes rather than stopping at the first mismatch.
  for (int i = 0; i < 16; ++i) diff |= static_cast<uint8_t>((challenge[i] ^ challenge[16 + i]) ^ answer.proof[i]);
  return diff == 0;
}

bool login_answer_check_ok(const uint8_t in[LOGIN_ANSWER_SIZE]) {
  uint8_t digest[16];
  // Recomputes the digest from the raw received bytes 0-47, so any change to the proof, session
  // key or stored2 fails the check. Bytes 64-79 are not covered.
  md5_of(in, 48, digest);
  uint8_t diff = 0;
  for (int i = 0; i < 16; ++i) diff |= static_cast<uint8_t>(digest[i] ^ in[48 + i]);
  return diff == 0;
}

void build_quota_record(const KeyContext& ctx, uint64_t total, uint64_t used, uint8_t out[QUOTA_RECORD_SIZE]) {
  put_u64le(out, total);
  put_u64le(out + 8, used);
  // Both u64 fields go through one PC1 call, so the reader must decipher all 16 bytes in a single
  // call as well.
  pc1_encrypt_field(ctx, out, QUOTA_RECORD_SIZE);
}

void open_quota_record(const KeyContext& ctx, uint8_t in[QUOTA_RECORD_SIZE], uint64_t* total, uint64_t* used) {
  pc1_decrypt_field(ctx, in, QUOTA_RECORD_SIZE);
  *total = get_u64le(in);
  *used = get_u64le(in + 8);
}

const char* wire_status_name(WireStatus s) {
  switch (s) {
    case WireStatus::Ok: return "ok";
    case WireStatus::ChannelFailed: return "channel failed";
    case WireStatus::BadLength: return "bad length";
    case WireStatus::CorruptStream: return "corrupt stream";
    case WireStatus::TooLong: return "stream too long";
    case WireStatus::FileTooLarge: return "file too large";
    case WireStatus::StatFailed: return "fstat failed";
    case WireStatus::ReadFailed: return "read failed";
    case WireStatus::ShortRead: return "file ended short";
    case WireStatus::WriteFailed: return "write failed";
    case WireStatus::DeflateFailed: return "deflate failed";
    case WireStatus::InflateFailed: return "inflate failed";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// ---------------------------------------------------------------------------------

namespace {

// Keeps whatever the result already holds (size, counts, bad_value). err is always overwritten;
// what is overwritten only when given.
TransferResult fail(TransferResult r, WireStatus s, int err = 0, const char* what = nullptr) {
  r.status = s;
  r.err = err;
  if (what) r.what = what;
  return r;
}

std::string percent_text(uint64_t done, int64_t total) {
  // A total of 0 or -1 (empty or unknown size) shows 100.0. Example: done 512, total 2048 gives
  // "25.0%".
  double p = total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100.0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f%%", p);
  return buf;
}

// Enciphers len bytes of src piece by piece (pieces of `piece` bytes from src's start)
// and sends each piece as one step.
bool send_pieces(WireChannel& ch, KeyContext& ctx, const uint8_t* src, size_t len, size_t piece,
                 uint8_t* cipher) {
  // Example: len 20000 with piece 8192 sends 8192, 8192 and 3616 bytes. A cipher warning does not
  // stop the send.
  for (size_t off = 0; off < len;) {
    size_t n = std::min(piece, len - off);
    if (!encrypt_piece(ctx, src + off, cipher, n)) ch.CipherWarning("ERROR: blockEncrypt().");
    if (!ch.Send(cipher, n)) return false;
    off += n;
  }
  return true;
}

// Closes a zlib stream on every path.
struct DeflateGuard {
  z_stream* s;
  // Guards are built only after the matching Init succeeded, so End always runs on an initialized
  // stream.
  ~DeflateGuard() { deflateEnd(s); }
};
struct InflateGuard {
  z_stream* s;
  ~InflateGuard() { inflateEnd(s); }
};

}  // namespace

TransferResult wire_send_encrypted(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf) {
  TransferResult r;
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return fail(r, WireStatus::StatFailed, errno, "fstat()");
  // The size is taken once from fstat. The loop then reads exactly that many bytes, so a file that
  // shrinks ends in ReadFailed and bytes added later are not sent.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX) return fail(r, WireStatus::FileTooLarge);
  uint32_t size = static_cast<uint32_t>(st.st_size);
  r.size = size;

  uint8_t head[4];
  put_u32le(head, size);
  // Size is enciphered by its own PC1 call before any body piece.
  pc1_encrypt_field(ctx, head, 4);
  if (!ch.Send(head, 4)) return fail(r, WireStatus::ChannelFailed);

  for (uint32_t left = size; left > 0;) {
    // Example: 10000 bytes go as 8192 and 1808; 1808 is 113 whole blocks, so there is no PC1 tail.
    size_t n = std::min<size_t>(WIRE_BUFFER_SIZE, left);
    if (std::fread(buf.msg, 1, n, file) != n) return fail(r, WireStatus::ReadFailed, errno, "fread()");
    if (!encrypt_piece(ctx, buf.msg, buf.cipher, n)) ch.CipherWarning("ERROR: blockEncrypt().");
    if (!ch.Send(buf.cipher, n)) return fail(r, WireStatus::ChannelFailed);
    left -= static_cast<uint32_t>(n);
  }
  return r;
}

TransferResult wire_recv_encrypted(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                   uint32_t max_size) {
  TransferResult r;
  uint8_t head[4];
  // Size waits with the reply time-out; the pieces below wait with the block time-out.
  if (!ch.Recv(head, 4, WireWait::Reply)) return fail(r, WireStatus::ChannelFailed);
  pc1_decrypt_field(ctx, head, 4);
  uint32_t size = get_u32le(head);
  // The bound is checked before any body byte is read or anything is written to file.
  if (size > max_size) {
    r.bad_value = size;
    return fail(r, WireStatus::BadLength);
  }
  r.size = size;

  uint64_t done = 0;
  for (uint32_t left = size; left > 0;) {
    size_t n = std::min<size_t>(WIRE_BUFFER_SIZE, left);
    if (!ch.Recv(buf.cipher, n, WireWait::Block)) return fail(r, WireStatus::ChannelFailed);
    if (!decrypt_piece(ctx, buf.cipher, buf.msg, n)) ch.CipherWarning("ERROR: blockDecrypt().");
    if (std::fwrite(buf.msg, 1, n, file) != n) return fail(r, WireStatus::WriteFailed, errno, "fwrite()");
    left -= static_cast<uint32_t>(n);
    done += n;
    // Two Progress calls per piece. size is above 0 inside the loop, so the percentage always has
    // a real total.
    ch.Progress("      ");
    ch.Progress(percent_text(done, size));
  }
  return r;
}

bool wire_send_block(WireChannel& ch, KeyContext& ctx, const uint8_t* data, uint32_t n, const WireBuffers& buf) {
  uint8_t head[4];
  put_u32le(head, n);
  pc1_encrypt_field(ctx, head, 4);
  if (!ch.Send(head, 4)) return false;
  // Clamping keeps each piece within buf.cipher and never 0, since a 0-byte piece would make
  // send_pieces loop forever. It must give the same cut as the receiver's clamp.
  const size_t piece = std::clamp<size_t>(buf.max_socket_block, 1, WIRE_BUFFER_SIZE);
  return send_pieces(ch, ctx, data, n, piece, buf.cipher);
}

std::string wire_percent_text(uint64_t done, int64_t total) { return percent_text(done, total); }

int64_t wire_source_size(FILE* file) {
  struct stat st;
  // -1 makes the progress show 100% and turns off wire_short_read.
  return fstat(fileno(file), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

bool wire_short_read(TransferResult& r, uint64_t got, int64_t size_at_start) {
  // Example: size_at_start 5000 and got 4000 give ShortRead with size 5000; got 6000 returns
  // false, so a grown file is sent as read.
  if (size_at_start < 0 || got >= static_cast<uint64_t>(size_at_start)) return false;
  r = fail(r, WireStatus::ShortRead);
  r.size = static_cast<uint64_t>(size_at_start);
  return true;
}

namespace {

// Files below this size (where the client's parallel deflate takes over) are
// deflated in chunks of CHUNKED_DEFLATE_CHUNK with deflate_chunk, each joined to the
// one before: a small file in one call.
constexpr uint64_t CHUNKED_DEFLATE_BELOW = 4u << 20;
// One chunk collects at least 1 MiB of input, or the rest of the file.
constexpr size_t CHUNKED_DEFLATE_CHUNK = 1u << 20;
// Matches the deflate window: each chunk sees at most the last 32 KiB of the input before it.
constexpr size_t CHUNKED_DEFLATE_WINDOW = 32u * 1024;

void put_u32be(std::vector<uint8_t>* out, uint32_t v) {
  // Big-endian, as the zlib trailer's Adler-32 requires.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// wire_send_compressed of a file below CHUNKED_DEFLATE_BELOW: deflate_chunk is far
// faster than zlib's own deflate at the same level, and a level keeps its ratio.
TransferResult send_chunked_compressed(WireChannel& ch, KeyContext& ctx, FILE* file, int64_t file_size,
                                       const WireBuffers& buf) {
  // Builds one zlib stream by hand: the header with the first chunk, each chunk deflated against
  // the dictionary of earlier input, and a running Adler-32 written after the last chunk. The
  // output is cut into blocks of at most zbs bytes and sent with wire_send_block, the same format
  // the zlib path sends.
  TransferResult r;
  const uint32_t zbs = buf.zlib_buffer_size;
  std::vector<uint8_t> input, dict, out, made;
  std::vector<uint64_t> reads;
  // Adler-32 starts from 1.
  uint32_t adler = 1;
  for (bool at_end = false, first = true; !at_end; first = false) {
    input.clear();
    reads.clear();
    // A chunk can exceed 1 MiB by up to zbs - 1 bytes. Example: with zbs 65536, a chunk takes 16
    // full reads.
    while (!at_end && input.size() < CHUNKED_DEFLATE_CHUNK) {
      const size_t got = std::fread(buf.zin, 1, zbs, file);
      if (std::ferror(file)) return fail(r, WireStatus::ReadFailed, errno, "fread()");
      r.uncompressed += got;
      // Cumulative counts, so each read gets its own progress line once the chunk is gathered.
      reads.push_back(r.uncompressed);
      input.insert(input.end(), buf.zin, buf.zin + got);
      at_end = std::feof(file);
    }
    for (uint64_t done : reads) ch.Progress(percent_text(done, file_size));
    // Checked only when the end is reached. The return comes before the last chunk is deflated, so
    // the stream is left without its final block and trailer.
    if (at_end && wire_short_read(r, r.uncompressed, file_size)) return r;
    out.clear();
    if (first) deflate_zlib_header(buf.compression_level, &out);
    if (!deflate_chunk(buf.compression_level, dict, input.data(), input.size(), at_end, &made))
      return fail(r, WireStatus::DeflateFailed, 0, "deflate()");
    out.insert(out.end(), made.begin(), made.end());
    adler = deflate_adler32(adler, input.data(), input.size());
    if (at_end) put_u32be(&out, adler);
    // Example: a full 32 KiB dictionary followed by a 10 KiB chunk grows to 42 KiB, then its
    // oldest 10 KiB are erased.
    const size_t kept = std::min(input.size(), CHUNKED_DEFLATE_WINDOW);
    dict.insert(dict.end(), input.end() - static_cast<long>(kept), input.end());
    if (dict.size() > CHUNKED_DEFLATE_WINDOW)
      dict.erase(dict.begin(), dict.end() - static_cast<long>(CHUNKED_DEFLATE_WINDOW));
    // Blocks are cut from each chunk's output separately, so a block never spans two chunks.
    for (size_t at = 0; at < out.size();) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(zbs, out.size() - at));
      if (!wire_send_block(ch, ctx, out.data() + at, n, buf)) return fail(r, WireStatus::ChannelFailed);
      r.compressed += n;
      at += n;
    }
  }
  return r;
}

}  // namespace

TransferResult wire_send_compressed(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf) {
  TransferResult r;
  // Without buffers no round could make progress.
  if (buf.zlib_buffer_size == 0) return fail(r, WireStatus::DeflateFailed, 0, "deflateInit()");
  const int64_t file_size = wire_source_size(file);
  // An unknown size (-1) counts as 0 and takes the chunked path. Example: a 3 MiB file is chunked,
  // while exactly 4 MiB goes to zlib.
  if (static_cast<uint64_t>(std::max<int64_t>(file_size, 0)) < CHUNKED_DEFLATE_BELOW)
    return send_chunked_compressed(ch, ctx, file, file_size, buf);

  z_stream zs{};
  if (deflateInit(&zs, buf.compression_level) != Z_OK) return fail(r, WireStatus::DeflateFailed, 0, "deflateInit()");
  DeflateGuard guard{&zs};
  const uint32_t zbs = buf.zlib_buffer_size;
  const size_t piece = std::clamp<size_t>(buf.max_socket_block, 1, WIRE_BUFFER_SIZE);

  int flush = Z_NO_FLUSH;
  int ret = Z_OK;
  while (flush != Z_FINISH) {
    size_t got = std::fread(buf.zin, 1, zbs, file);
    if (std::ferror(file)) return fail(r, WireStatus::ReadFailed, errno, "fread()");
    r.uncompressed += got;
    ch.Progress(percent_text(r.uncompressed, file_size));
    // EOF shows only after a read. A file whose size is a multiple of zbs takes one more 0-byte
    // read, which then finishes the stream.
    flush = std::feof(file) ? Z_FINISH : Z_NO_FLUSH;
    if (flush == Z_FINISH && wire_short_read(r, r.uncompressed, file_size)) return r;

    zs.next_in = buf.zin;
    zs.avail_in = static_cast<uInt>(got);
    // Output starts at zout + 4, leaving room for BlockLength, which is sent alone as its own step
    // before the pieces. The loop repeats while deflate filled the whole buffer, since more output
    // may be pending.
    do {
      zs.next_out = buf.zout + 4;
      zs.avail_out = zbs;
      ret = deflate(&zs, flush);
      if (ret == Z_STREAM_ERROR) return fail(r, WireStatus::DeflateFailed, 0, "deflate()");
      uint32_t n = zbs - zs.avail_out;
      // A round with no output sends nothing, because the receiver rejects a BlockLength of 0.
      // continue goes to the loop test, which ends the loop because avail_out is not 0.
      if (n == 0) continue;
      put_u32le(buf.zout, n);
      pc1_encrypt_field(ctx, buf.zout, 4);
      if (!ch.Send(buf.zout, 4)) return fail(r, WireStatus::ChannelFailed);
      r.compressed += n;
      if (!send_pieces(ch, ctx, buf.zout + 4, n, piece, buf.cipher)) return fail(r, WireStatus::ChannelFailed);
    } while (zs.avail_out == 0);
    // Each read must be fully consumed before the next one overwrites zin.
    if (zs.avail_in != 0) return fail(r, WireStatus::DeflateFailed, 0, "Bytes pending in deflate input buffer");
  }
  // ret is from the last Z_FINISH call and must report the end of the stream.
  if (ret != Z_STREAM_END) return fail(r, WireStatus::DeflateFailed, 0, "Deflate not completed");
  return r;
}

namespace {

// Inflates n bytes into the file, a buffer of output at a time. Returns Ok while the
// stream goes on, and sets *ended at its end.
WireStatus inflate_piece(z_stream& zs, const uint8_t* data, size_t n, const WireBuffers& buf, FILE* file,
                         uint64_t max_size, TransferResult& r, bool* ended) {
  const uint32_t out_size = buf.zlib_buffer_size;
  zs.next_in = const_cast<uint8_t*>(data);
  zs.avail_in = static_cast<uInt>(n);
  int ret;
  do {
    // The receive side writes from zout's start; there is no header to leave room for.
    zs.next_out = buf.zout;
    zs.avail_out = out_size;
    ret = inflate(&zs, Z_NO_FLUSH);
    if (ret == Z_MEM_ERROR) return WireStatus::InflateFailed;
    // Z_BUF_ERROR (no progress) is not an error here: the loop ends because avail_out stays
    // nonzero, and the avail_in test below decides.
    if (ret == Z_STREAM_ERROR || ret == Z_NEED_DICT || ret == Z_DATA_ERROR) return WireStatus::CorruptStream;
    size_t produced = out_size - zs.avail_out;
    // Checked before writing, so nothing past max_size reaches file. Example: max 1000, 900
    // written, 200 produced gives TooLong. The subtraction cannot wrap because uncompressed only
    // grows by amounts that passed this test.
    if (produced > max_size - r.uncompressed) return WireStatus::TooLong;
    if (produced && std::fwrite(buf.zout, 1, produced, file) != produced) {
      r.err = errno;
      return WireStatus::WriteFailed;
    }
    r.uncompressed += produced;
    if (ret == Z_STREAM_END) {
      *ended = true;
      // Bytes behind the end of the stream: the stream is not what the sender made.
      return zs.avail_in == 0 ? WireStatus::Ok : WireStatus::CorruptStream;
    }
  } while (zs.avail_out == 0);
  // Input left over while the output buffer still had room means inflate stopped on data it could
  // not use.
  return zs.avail_in == 0 ? WireStatus::Ok : WireStatus::CorruptStream;
}

}  // namespace

TransferResult wire_recv_compressed(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                    uint64_t max_size) {
  TransferResult r;
  if (buf.zlib_buffer_size == 0) return fail(r, WireStatus::InflateFailed, 0, "inflateInit()");
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return fail(r, WireStatus::InflateFailed, 0, "inflateInit()");
  InflateGuard guard{&zs};
  const size_t piece = std::clamp<size_t>(buf.max_socket_block, 1, WIRE_BUFFER_SIZE);

  // One round per block; ended is set inside inflate_piece when the stream ends.
  for (bool ended = false; !ended;) {
    uint8_t head[4];
    if (!ch.Recv(head, 4, WireWait::Block)) return fail(r, WireStatus::ChannelFailed);
    pc1_decrypt_field(ctx, head, 4);
    uint32_t block = get_u32le(head);
    // The limit is fixed (64 MiB) and does not depend on this end's zlib_buffer_size.
    if (block == 0 || block > MAX_BLOCK_LENGTH) {
      r.bad_value = block;
      return fail(r, WireStatus::BadLength);
    }
    // Pieces are cut from the start of the block, as the sender cut them.
    for (uint32_t off = 0; off < block;) {
      // The stream ended while the block announced more bytes.
      if (ended) return fail(r, WireStatus::CorruptStream);  // block goes on past the end
      // Pieces must be cut as the sender cut them, so both ends need the same max_socket_block.
      size_t n = std::min<size_t>(piece, block - off);
      if (!ch.Recv(buf.cipher, n, WireWait::Block)) return fail(r, WireStatus::ChannelFailed);
      if (!decrypt_piece(ctx, buf.cipher, buf.msg, n)) ch.CipherWarning("ERROR: blockDecrypt().");
      r.compressed += n;
      off += static_cast<uint32_t>(n);
      WireStatus s = inflate_piece(zs, buf.msg, n, buf, file, max_size, r, &ended);
      // Maps the local failures to their call names. Peer-side faults (CorruptStream, TooLong)
      // carry no call name.
      if (s == WireStatus::WriteFailed) return fail(r, s, r.err, "fwrite()");
      if (s == WireStatus::InflateFailed) return fail(r, s, 0, "inflate()");
      if (s != WireStatus::Ok) return fail(r, s);
    }
  }
  return r;
}

}  // namespace brisko
