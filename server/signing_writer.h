#pragma once
// A stored body written once: its bytes go to the body file and, as they pass,
// into its librsync signature (the one write_signature makes), so the body is
// never read back to be signed.
#include <librsync.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace brisko::server {

class SigningWriter {
 public:
  // body receives at most cap bytes.
  SigningWriter(FILE* body, uint64_t cap);
  ~SigningWriter();
  SigningWriter(const SigningWriter&) = delete;
  SigningWriter& operator=(const SigningWriter&) = delete;

  // false past the cap (Over()) or when a write failed.
  bool Write(const uint8_t* data, size_t len);
  bool Over() const { return over_; }
  uint64_t Size() const { return size_; }

  // A write-only FILE* into Write, for librsync's patch; closed by Finish.
  FILE* Stream();

  // Ends the body: flushes it to the kernel and writes the signature of every
  // byte written into sig. false when anything failed.
  bool Finish(FILE* sig);
  // The same, with the signature handed back in *sig.
  bool Finish(std::string* sig);

 private:
  static ssize_t StreamWrite(void* self, const char* data, size_t len);
  // Runs the signature job over len bytes (eof: the end of the body).
  bool Sign(const uint8_t* data, size_t len, bool eof);

  FILE* body_;
  uint64_t left_;
  uint64_t size_ = 0;
  bool over_ = false;
  bool failed_ = false;
  rs_job_t* job_ = nullptr;
  std::string sig_;  // the signature so far (about 0.6 % of the body)
  FILE* stream_ = nullptr;
};

}  // namespace brisko::server
