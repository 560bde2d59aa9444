/*
 * Writes a stored body once while building its librsync signature from the same bytes. Write sends
 * each chunk to the body file, up to the cap, and feeds it to the signature job, which collects
 * its output in sig_. Stream wraps Write in a stdio stream for librsync's patch. Finish closes
 * that stream, flushes the body and runs the job with eof to hand back the signature. A failure or
 * an overrun sticks, so every later Write and Finish fails.
 */
#include "server/signing_writer.h"

#include <sys/types.h>

#include <cstring>

#include "server/content_files.h"

namespace brisko::server {

SigningWriter::SigningWriter(FILE* body, uint64_t cap)
    : body_(body), left_(cap), job_(rs_sig_begin(SIGNATURE_BLOCK, SIGNATURE_STRONG_SUM, RS_MD4_SIG_MAGIC)) {
  // If librsync could not begin the job, the writer starts out failed.
  if (!job_) failed_ = true;
}

SigningWriter::~SigningWriter() {
  if (stream_) std::fclose(stream_);
  if (job_) rs_job_free(job_);
}

bool SigningWriter::Write(const uint8_t* data, size_t len) {
  if (failed_ || over_) return false;
  // The cap is checked before any byte is written: with 10 bytes left, a write of 11 writes
  // nothing.
  if (len > left_) {
    over_ = true;
    return false;
  }
  if (len == 0) return true;
  if (std::fwrite(data, 1, len, body_) != len || !Sign(data, len, false)) {
    failed_ = true;
    return false;
  }
  left_ -= len;
  size_ += len;
  return true;
}

bool SigningWriter::Sign(const uint8_t* data, size_t len, bool eof) {
  char out[16384];
  rs_buffers_t b{};
  b.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  b.avail_in = len;
  b.eof_in = eof ? 1 : 0;
  for (;;) {
    b.next_out = out;
    b.avail_out = sizeof out;
    rs_result r = rs_job_iter(job_, &b);
    sig_.append(out, sizeof out - b.avail_out);
    if (r == RS_DONE) return true;
    if (r != RS_BLOCKED && r != RS_RUNNING) return false;
    // At eof, a pass that gives no output without being done would loop forever.
    if (eof && b.avail_out == sizeof out) return false;  // at the end and nothing more comes
    // Blocked with input left or output full: go round; otherwise it wants more input.
    if (b.avail_in == 0 && b.avail_out != 0 && !eof) return true;
  }
}

ssize_t SigningWriter::StreamWrite(void* self, const char* data, size_t len) {
  auto* w = static_cast<SigningWriter*>(self);
  // 0, never a negative count, is how a stream's write tells stdio it failed.
  return w->Write(reinterpret_cast<const uint8_t*>(data), len) ? static_cast<ssize_t>(len) : 0;
}

FILE* SigningWriter::Stream() {
  if (!stream_) {
    cookie_io_functions_t io{};
    io.write = &SigningWriter::StreamWrite;
    stream_ = ::fopencookie(this, "wb", io);
  }
  return stream_;
}

bool SigningWriter::Finish(FILE* sig) {
  std::string bytes;
  if (!Finish(&bytes)) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), sig) == bytes.size() && std::fflush(sig) == 0;
}

bool SigningWriter::Finish(std::string* sig) {
  if (stream_) {
    // Closing flushes stdio's buffer through StreamWrite, so a patch's last bytes reach Write
    // here, before the checks below.
    bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!closed) failed_ = true;
  }
  if (failed_ || over_) return false;
  if (std::fflush(body_) != 0 || !Sign(nullptr, 0, true)) return false;
  *sig = std::move(sig_);
  sig_.clear();
  return true;
}

}  // namespace brisko::server
