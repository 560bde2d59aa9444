#pragma once
// librsync's delta format, read and written command by command: the client's
// deltas are read to turn them around, and the server writes its own deltas in
// the same format (so librsync's patch applies them too).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace brisko::server {

// One command of a delta: len bytes copied from the base at from, or len literal
// bytes carried in the delta itself, starting at offset from of the delta file.
struct DeltaCommand {
  bool copy = false;
  uint64_t from = 0;
  uint64_t len = 0;
};

// Hands each command of the delta (read from its start, none of length 0) to each
// in order. false when it is not a whole, well-formed delta or each returns false.
bool for_each_delta_command(FILE* delta, const std::function<bool(const DeltaCommand&)>& each);
// Every command of the delta. false as above or when it holds more than max commands.
bool read_delta_commands(FILE* delta, size_t max, std::vector<DeltaCommand>* out);

// Writes a delta command by command; adjoining copies become one.
class DeltaWriter {
 public:
  explicit DeltaWriter(FILE* out);
  bool Copy(uint64_t from, uint64_t len);
  bool Literal(const uint8_t* data, size_t len);
  // Writes the end mark and flushes. false when any write failed.
  bool End();
  // Bytes and commands written so far (a pending copy counted).
  uint64_t Size() const;
  size_t Commands() const { return commands_ + (pending_len_ ? 1 : 0); }

 private:
  bool FlushCopy();
  bool Put(const uint8_t* data, size_t len);

  FILE* out_;
  uint64_t size_ = 0;
  size_t commands_ = 0;
  uint64_t pending_from_ = 0, pending_len_ = 0;
  bool failed_ = false;
};

}  // namespace brisko::server
