#pragma once
// Stored file bodies under the data folder: content/<id> holds one version's bytes
// whole and content/<id>.sig its librsync signature (unless the index row holds a
// small one), or content/<id>.d a delta that
// makes it from the next newer version of its file; all are made in tmp/ and
// renamed into place only once complete. Whatever is in tmp/ at start-up is the
// leftover of a connection that never finished, and goes. A body the index names
// that is missing or has another size at start-up is moved with its versions out of
// the index, its files into quarantine/.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace brisko::server {

class Store;

constexpr const char* CONTENT_DIR = "content";
constexpr const char* TEMP_DIR = "tmp";
constexpr const char* QUARANTINE_DIR = "quarantine";
// The signature the client's delta expects: MD4 sums of 2048-byte blocks, 8 bytes.
constexpr size_t SIGNATURE_BLOCK = 2048;
constexpr size_t SIGNATURE_STRONG_SUM = 8;
// The size of such a signature of a body of `size` bytes: a 12-byte header, then
// per block a 4-byte weak sum and the strong sum.
constexpr uint64_t signature_size(uint64_t size) {
  return 12 + (size + SIGNATURE_BLOCK - 1) / SIGNATURE_BLOCK * (4 + SIGNATURE_STRONG_SUM);
}
// A signature up to this size (a body of up to 84 blocks) is kept in its content's
// index row instead of a file of its own: a backup of many small files made, renamed
// and synced two files per file, and an incremental opened one per file to answer
// its name. Contents stored before keep their signature files, which are read as
// ever.
constexpr uint64_t SIGNATURE_IN_INDEX_MAX = 1024;

// A changed version is kept whole and the one it was made from becomes a delta
// against it (a reverse delta, as rdiff-backup keeps them): the newest version, the
// one the next backup patches and signs and most restores want, is always whole.
// The deltas that lead to one whole version form its run. A version stays whole
// instead when its delta would be more than half its size or hold more than
// DELTA_MAX_COMMANDS commands, or when the run already holds DELTA_RUN_MAX deltas
// or as many delta bytes as the new version has: reading any version then costs
// at most DELTA_RUN_MAX small delta files, DELTA_RUN_MAX * DELTA_MAX_COMMANDS
// stretches in memory and its own bytes.
constexpr size_t DELTA_RUN_MAX = 100;
constexpr size_t DELTA_MAX_COMMANDS = 8192;
// Entries of a client's delta read to turn it around, at most (read_forward_delta).
constexpr size_t FORWARD_MAX_COMMANDS = 16 * DELTA_MAX_COMMANDS;

class ContentFiles {
 public:
  explicit ContentFiles(std::string data_dir) : data_(std::move(data_dir)) {}

  // Makes both folders (owner-only), empties tmp/, deletes the content files the
  // index does not name (a store cut off between its rename and its commit) and
  // quarantines the contents whose file is missing or has another size (a stat
  // each). A signature of another size than its body's goes (a power cut took it:
  // it is not synced, and the next backup then sends that file whole). report
  // receives a line per quarantined version and removed signature.
  bool Prepare(Store& index, std::string* error, std::vector<std::string>* report);

  std::string Body(uint64_t id) const { return Dir() + "/" + std::to_string(id); }
  std::string Signature(uint64_t id) const { return Body(id) + ".sig"; }
  std::string Delta(uint64_t id) const { return Body(id) + ".d"; }
  // Every file a content may have.
  std::vector<std::string> FilesOf(uint64_t id) const { return {Body(id), Signature(id), Delta(id)}; }
  std::string Dir() const { return data_ + "/" + CONTENT_DIR; }
  std::string TempDir() const { return data_ + "/" + TEMP_DIR; }
  std::string QuarantineDir() const { return data_ + "/" + QUARANTINE_DIR; }

 private:
  bool Quarantine(Store& index, std::map<uint64_t, std::string> bad, std::string* error,
                  std::vector<std::string>* report);

  std::string data_;
};

// A new owner-only file in a folder, deleted with the object unless moved away.
class TempFile {
 public:
  explicit TempFile(const std::string& dir);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return !path_.empty(); }
  // nullptr once closed.
  FILE* File() { return file_; }
  const std::string& Path() const { return path_; }
  // Hands what is buffered to the kernel.
  bool Flush();
  // Flushes the bytes and starts writing them to the disk without waiting: a later
  // Sync then finds them written, and only waits for its flush of the disk's cache.
  void StartWrite();
  // Flushes the bytes and makes them durable, also once closed.
  bool Sync();
  // Closes the descriptor and keeps the file, so a finished file waiting for its
  // rename holds no descriptor.
  bool Close();
  // Closes the file unless closed and renames it to `to`.
  bool MoveTo(const std::string& to);

 private:
  FILE* file_ = nullptr;
  std::string path_;
};

// A write-only FILE* into another FILE* that takes at most cap bytes. Past the cap
// the bytes are dropped and Over() is set; a draining sink still reports them
// written (so a stream on the wire is read to its end), any other fails the write.
class CappedSink {
 public:
  CappedSink(FILE* to, uint64_t cap, bool drain);
  ~CappedSink();
  CappedSink(const CappedSink&) = delete;
  CappedSink& operator=(const CappedSink&) = delete;

  FILE* File() { return file_; }
  bool Over() const { return over_; }
  // Flushes what is buffered into the target; false when a write failed.
  bool Finish();

 private:
  static ssize_t Write(void* self, const char* data, size_t len);
  FILE* to_;
  uint64_t left_;
  bool drain_;
  bool over_ = false;
  bool failed_ = false;
  FILE* file_ = nullptr;
};

// The signature of body (read from its start) written into sig.
bool write_signature(FILE* body, FILE* sig);
// base patched by a librsync delta into out; false on a bad delta or a failed write.
bool apply_delta(FILE* base, FILE* delta, FILE* out);
// Makes the entries of a folder (a rename into it) durable.
bool sync_dir(const std::string& dir);

}  // namespace brisko::server
