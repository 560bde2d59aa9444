#pragma once
// The wire format shared by the client and the backup server: request frames, the
// PC1 cut points of every field, file pieces, the login messages and the two file
// bodies (EncryptedFile, CompressedStream). The transfers are written once over a
// small channel so that both ends cut and encipher exactly the same way; nothing
// here reads Globals or talks to a window.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/keystore_format.h"
#include "platform/little_endian.h"

namespace brisko {

// Size of the message and cipher buffers: the largest frame and the largest piece.
constexpr size_t WIRE_BUFFER_SIZE = 8192;
constexpr uint32_t FRAME_HEADER_SIZE = 5;  // u32 TotalLength + u8 Command
constexpr uint32_t FRAME_MAX = 8192;

constexpr size_t LOGIN_REQUEST_SIZE = 11;
constexpr size_t LOGIN_CHALLENGE_SIZE = 32;
constexpr size_t LOGIN_ANSWER_SIZE = 80;
constexpr size_t QUOTA_RECORD_SIZE = 16;
constexpr uint32_t KEY_UPLOAD_FRAME_SIZE = 1062;  // u32 + u8 + 33 key text + 1024 key block
constexpr uint8_t KEEPALIVE_COMMAND = 4;

// Reply status bytes.
constexpr uint8_t REPLY_OK = 1;
constexpr uint8_t REPLY_SERVER_FAILED = 2;  // the server could not do what was asked
constexpr uint8_t REPLY_WAIT = 4;  // first login status: no such user
constexpr uint8_t REPLY_NO_COPY = 7;
constexpr uint8_t REPLY_IDENTICAL = 8;
constexpr uint8_t REPLY_IN_BACKUP = 9;
constexpr uint8_t REPLY_BLOCKED = 13;
constexpr uint8_t REPLY_UP_TO_DATE = 15;
constexpr uint8_t REPLY_DIRECTORY = 20;

// Limits a receiver applies to lengths read from its peer. A CompressedStream block
// is at most the sender's ZLIB_BUFFER_SIZE, which the parameter file caps at 64 MiB;
// the receiver's own buffer size plays no part. An EncryptedFile carries librsync
// signatures, which stay far below 1 GiB for any file a u32 size can describe.
constexpr uint32_t MAX_BLOCK_LENGTH = 64u * 1024 * 1024;
constexpr uint32_t MAX_ENCRYPTED_FILE_SIZE = 1u << 30;

// One PC1 call over exactly one field, keyed by ctx.KeyText. Every call starts
// afresh from the key, so where a format cuts its calls is part of the format.
void pc1_encrypt_field(const KeyContext& ctx, uint8_t* buf, size_t len);
void pc1_decrypt_field(const KeyContext& ctx, uint8_t* buf, size_t len);

// RequestFrame: [u32 TotalLength][u8 Command][payload], TotalLength counting its own
// four bytes. The length is enciphered by one PC1 call, Command and payload together
// by a second one. Writes the frame into out and returns TotalLength, or 0 when the
// frame would exceed FRAME_MAX or out_size (nothing usable is written then).
size_t build_frame(const KeyContext& ctx, uint8_t command, const void* payload, size_t payload_len,
                   uint8_t* out, size_t out_size);
// Reader side: deciphers the 4 length bytes in place and returns TotalLength.
uint32_t open_frame_length(const KeyContext& ctx, uint8_t* header4);
// Deciphers Command and payload (TotalLength - 4 bytes) in place, one PC1 call.
void open_frame_body(const KeyContext& ctx, uint8_t* body, size_t len);
inline bool frame_length_ok(uint32_t total) { return total >= FRAME_HEADER_SIZE && total <= FRAME_MAX; }

// A file piece (of an EncryptedFile, or of a CompressedStream block): Twofish ECB with
// the context's key instance over its first 16 * floor(n / 16) bytes, then one PC1
// call over its last n % 16 bytes. Returns false when Twofish processed fewer bits
// than asked (the caller reports it and goes on); the output is written either way.
// ctx is not const: Twofish may rewrite the key instance when its direction changes.
bool encrypt_piece(KeyContext& ctx, const uint8_t* plain, uint8_t* cipher, size_t n);
bool decrypt_piece(KeyContext& ctx, const uint8_t* cipher, uint8_t* plain, size_t n);

// Whole Twofish blocks only (login challenge and answer); false as above.
bool twofish_encrypt_blocks(KeyContext& ctx, const uint8_t* in, uint8_t* out, size_t n);
bool twofish_decrypt_blocks(KeyContext& ctx, const uint8_t* in, uint8_t* out, size_t n);

// LoginRequest, 11 bytes in the clear: u32 11, u8 1, u16 group, u32 number.
void build_login_request(uint16_t group, uint32_t number, uint8_t out[LOGIN_REQUEST_SIZE]);
// false when the length field is not 11 or the command is not 1.
bool parse_login_request(const uint8_t in[LOGIN_REQUEST_SIZE], uint16_t* group, uint32_t* number);

// LoginAnswer plaintext, 80 bytes:
//   0  challenge bytes 0-15 XOR challenge bytes 16-31 (challenge deciphered)
//   16 the session key (raw)
//   32 stored key 2 (raw)
//   48 MD5 of bytes 0-47 of this answer: a check over the fields before it
//   64 stored key 1 (raw)
struct LoginAnswer {
  uint8_t proof[16];
  uint8_t session_key[16];
  uint8_t stored2[16];
  uint8_t check[16];
  uint8_t stored1[16];
};
void build_login_answer(const uint8_t challenge[LOGIN_CHALLENGE_SIZE], const uint8_t session_key[16],
                        const uint8_t stored2[16], const uint8_t stored1[16], uint8_t out[LOGIN_ANSWER_SIZE]);
void parse_login_answer(const uint8_t in[LOGIN_ANSWER_SIZE], LoginAnswer* answer);
// The proof matches the challenge and the check field matches bytes 0-47.
bool login_answer_proof_ok(const uint8_t challenge[LOGIN_CHALLENGE_SIZE], const LoginAnswer& answer);
bool login_answer_check_ok(const uint8_t in[LOGIN_ANSWER_SIZE]);

// QuotaRecord: u64 total, u64 used, enciphered by one PC1 call.
void build_quota_record(const KeyContext& ctx, uint64_t total, uint64_t used, uint8_t out[QUOTA_RECORD_SIZE]);
void open_quota_record(const KeyContext& ctx, uint8_t in[QUOTA_RECORD_SIZE], uint64_t* total, uint64_t* used);

// ---------------------------------------------------------------------------------
// File bodies over a channel.

// Which receive time-out a wait uses: T_SER for reply fields, records and the Size of
// an EncryptedFile; T_SOCKET_BLOCK for file pieces and CompressedStream BlockLengths.
enum class WireWait { Reply, Block };

// One end of the connection, as the transfers see it. Each Send and Recv is one
// step: false ends the transfer at once, the channel having said why (or said
// nothing, for a cancel).
class WireChannel {
 public:
  virtual ~WireChannel() = default;
  virtual bool Send(const uint8_t* data, size_t len) = 0;
  virtual bool Recv(uint8_t* data, size_t len, WireWait wait) = 0;
  // Replaces the tail of the current status line with text (shown literally).
  virtual void Progress(const std::string& text) { (void)text; }
  // Twofish processed fewer bits than asked; the transfer goes on.
  virtual void CipherWarning(const char* text) { (void)text; }
};

// Buffers the transfers work in, all owned by the caller; no transfer allocates.
struct WireBuffers {
  uint8_t* msg = nullptr;     // WIRE_BUFFER_SIZE bytes: plaintext side of a piece
  uint8_t* cipher = nullptr;  // WIRE_BUFFER_SIZE bytes: ciphertext side of a piece
  uint8_t* zin = nullptr;     // zlib_buffer_size bytes
  uint8_t* zout = nullptr;    // zlib_buffer_size + 4 bytes (BlockLength header first)
  uint32_t zlib_buffer_size = 0;
  uint32_t max_socket_block = 8192;  // 1 to 8192; both ends must use the same value
  int compression_level = 6;
};

enum class WireStatus {
  Ok,
  ChannelFailed,  // a send or receive failed or was cancelled; the channel reported it
  BadLength,      // the peer announced an impossible length (0, or over the limit)
  CorruptStream,  // the peer's zlib stream is damaged or has bytes after its end
  TooLong,        // the peer's stream inflates past the size the receiver allows
  FileTooLarge,   // the local file does not fit an EncryptedFile's u32 Size
  StatFailed,     // local: fstat
  ReadFailed,     // local: fread
  ShortRead,      // local: the file ended before the size it had when the read began
  WriteFailed,    // local: fwrite
  DeflateFailed,  // local: deflate could not start or did not complete
  InflateFailed,  // local: inflate could not start or ran out of memory
};

struct TransferResult {
  WireStatus status = WireStatus::Ok;
  uint64_t size = 0;          // EncryptedFile: its Size; ShortRead: the size the read began with
  uint64_t compressed = 0;    // CompressedStream: sum of the block lengths
  uint64_t uncompressed = 0;  // CompressedStream: bytes read from or written to the file
  uint32_t bad_value = 0;     // BadLength: the value received
  int err = 0;                // errno of a local failure
  const char* what = nullptr; // the failed call of a local failure, e.g. "deflateInit()"
  bool ok() const { return status == WireStatus::Ok; }
};

// A short English name of a status, for logs and test messages.
const char* wire_status_name(WireStatus s);

// EncryptedFile: Size (u32, one PC1 call), then the body in pieces of
// min(8192, bytes left), each enciphered by encrypt_piece. The file is read from its
// current position (its start) to its end; it is neither opened nor closed here.
TransferResult wire_send_encrypted(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf);
// Receives an EncryptedFile into file. A Size over max_size is BadLength. Progress
// shows "      " and then "%.1f%" after each piece.
TransferResult wire_recv_encrypted(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                   uint32_t max_size = MAX_ENCRYPTED_FILE_SIZE);

// CompressedStream: the file deflated into one zlib stream, sent in blocks of at most
// zlib_buffer_size bytes, each [u32 BlockLength (one PC1 call)] followed by pieces of
// min(max_socket_block, bytes left of the block). Progress shows "%.1f%" of the file
// read after each read. A file that ends before the size it had when the read began
// is ShortRead, and its stream is left unfinished: the receiver never takes the part
// sent for the whole file. One that grows is sent as far as the read goes.
TransferResult wire_send_compressed(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf);
// The size of file as the read of a body begins, -1 when it cannot be told.
int64_t wire_source_size(FILE* file);
// Whether a read that reached the end of the file after got bytes fell short of the
// size it began with; r is then the ShortRead result.
bool wire_short_read(TransferResult& r, uint64_t got, int64_t size_at_start);
// One CompressedStream block of n (1..zlib_buffer_size) bytes: BlockLength in one
// PC1 call and one step, then the pieces cut from the block's start, each
// enciphered into buf.cipher and sent as one step.
bool wire_send_block(WireChannel& ch, KeyContext& ctx, const uint8_t* data, uint32_t n, const WireBuffers& buf);
// The sender's progress figure, "%.1f%" of total (100.0 when total is 0 or less).
std::string wire_percent_text(uint64_t done, int64_t total);
// Receives a CompressedStream and writes the inflated bytes into file. Pieces are
// counted from the start of each block, whatever the receiver's buffer size; the
// transfer ends when inflate reports the end of the stream. A stream that inflates
// past max_size bytes is TooLong, with nothing past max_size written and the rest
// of the stream left unread.
TransferResult wire_recv_compressed(WireChannel& ch, KeyContext& ctx, FILE* file, const WireBuffers& buf,
                                    uint64_t max_size = UINT64_MAX);

}  // namespace brisko
