#pragma once
// The bodies of a task list, compressed and enciphered ahead of the wire on worker
// threads. Each body becomes exactly the bytes the sender would have made itself,
// cut the same way; the sender then only puts them on the wire, in order. Each body
// buffers at most a few MiB ahead, so memory does not grow with the data.
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "core/keystore.h"
#include "protocol/wire.h"

namespace brisko {

class BodyPipeline {
 public:
  // shape gives the zlib buffer size, piece size and level; the buffers are the
  // workers' own.
  BodyPipeline(const KeyContext& key, const WireBuffers& shape, size_t workers);
  ~BodyPipeline();
  BodyPipeline(const BodyPipeline&) = delete;
  BodyPipeline& operator=(const BodyPipeline&) = delete;

  // Queues a body, in the order they will be sent; the file stays the caller's.
  void Add(FILE* file);
  // Starts the workers once every body is queued.
  void Start();
  bool Holds(FILE* file) const;
  // Puts the body of file on ch as wire_send_compressed would, step by step, with
  // the same progress texts; the result is the one it would have given.
  TransferResult SendTo(FILE* file, WireChannel& ch);

  // How many workers a pipeline uses on this machine.
  static size_t DefaultWorkers();

 private:
  struct Body;
  class Recorder;
  void Work();
  void CancelAll();

  KeyContext key_;
  WireBuffers shape_;
  size_t workers_;
  std::vector<std::unique_ptr<Body>> bodies_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
};

}  // namespace brisko
