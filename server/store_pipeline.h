#pragma once
// The storing of one task list's items behind the session thread. The session
// thread reads each body off the wire (it must, to find where the next one
// starts) and hands it over; workers write it with its signature, or patch a
// delta against its base; one committer thread has a crew shared by every list
// sync a group's new files side by side and records the group's versions in the
// index in item order, in one transaction; one writer thread sends
// the confirmations in item order, each only once its item is committed, and the
// status 4 while an item handed over takes longer than the wait interval. It is
// the only thread that writes the socket while the list runs. A fixed number of
// items and of buffered body bytes are in flight at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/keystore_format.h"
#include "platform/tcp_server.h"
#include "server/body_receiver.h"
#include "server/content_files.h"
#include "server/store.h"

namespace brisko {
class WorkerPool;
}  // namespace brisko

namespace brisko::server {

class Session;
class SessionChannel;
class SigningWriter;

// Items handed over and not yet confirmed: a whole task list (a prepared item keeps
// its files closed, so this holds no descriptors).
constexpr size_t PIPELINE_MAX_ITEMS = 64;
// Body bytes read off the wire and not yet written by a worker.
constexpr size_t PIPELINE_MAX_BUFFERED = 4u << 20;
// Bytes of a body handed to its worker at a time.
constexpr size_t PIPELINE_CHUNK = 256u << 10;
// Chunk buffers kept for reuse at most.
constexpr size_t PIPELINE_MAX_SPARE = 8;
// Versions recorded in one index transaction at most.
constexpr size_t PIPELINE_MAX_GROUP = 64;
// Threads that sync the new files of every task list side by side: a group's worth.
constexpr size_t PIPELINE_SYNC_CREW = PIPELINE_MAX_GROUP;
// How long prepared items wait for the ones still coming before their group is
// committed. Small bodies arrive many per millisecond and each group costs a sync of
// the content folder: without the wait a task list of small files paid one per few items.
constexpr std::chrono::milliseconds PIPELINE_GATHER{4};

// A byte allocator whose resize leaves new bytes as they are: inflate fills them.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using ChunkBuffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

class StorePipeline {
 public:
  struct Context {
    Session& session;     // its log and the durability mark
    TcpConnection& conn;  // the replies' socket
    KeyContext key;
    int idle_timeout_ms = 0;
    int wait_interval_ms = 0;
    Store& index;  // the committer's own handle
    ContentFiles& files;
    WorkerPool& pool;
    uint16_t group = 0;
    uint32_t number = 0;
    uint64_t chain = 0;
  };

  explicit StorePipeline(Context c);
  // Throws std::system_error when its threads cannot start.
  // Aborts unless Finish ran; every thread and job of the list is over after it.
  ~StorePipeline();
  StorePipeline(const StorePipeline&) = delete;
  StorePipeline& operator=(const StorePipeline&) = delete;

  // Waits until another item may be handed over; false once a reply could not be
  // sent (the connection is shut down then).
  bool WaitForRoom();

  // The items in their order.
  // Answered with the refusal status after the items before it; why goes to the log.
  void AddRefused(const std::string& why);
  // Nothing to receive: an identical file (v.content and v.size set) or a folder.
  void AddReady(const Store::Version& v);
  // A whole file of at most cap bytes, or a delta of at most cap bytes that makes a
  // file of at most result_cap bytes from the content base. The session thread
  // inflates the body into Body(), in place in the buffers handed to the worker,
  // and then calls EndBody.
  void AddWhole(const Store::Version& v, uint64_t cap);
  void AddDelta(const Store::Version& v, uint64_t cap, uint64_t result_cap, uint64_t base);
  InflateSink& Body() { return body_; }
  void EndBody();

  // After the last item: waits until every confirmation is sent. false when one
  // could not be.
  bool Finish();
  // The connection broke: what is not committed yet never will be.
  void Abort();

 private:
  using Clock = std::chrono::steady_clock;
  struct Item;

  // The room inflate fills is the rest of the current chunk buffer.
  class BodySink : public InflateSink {
   public:
    explicit BodySink(StorePipeline& p) : p_(p) {}
    uint8_t* Room(size_t* len) override;
    bool Filled(size_t n) override;

   private:
    StorePipeline& p_;
    size_t at_ = 0;  // where the last room starts
  };

  Item& Add(std::unique_ptr<Item> item);
  // A chunk buffer, reused when one is free (under lock).
  ChunkBuffer Spare();
  // Hands the filled part of the current body to its worker (under lock).
  void PushChunk(std::unique_lock<std::mutex>& lock, Item& it, bool last);
  // Keeps a written chunk's buffer for reuse (under lock).
  void Recycle(ChunkBuffer b);
  void Schedule(Item& it);
  // The worker's part of an item.
  void Prepare(Item& it);
  // Waits for the next chunks of it; false when there are none left.
  bool NextChunks(Item& it, std::deque<ChunkBuffer>* out);
  bool ReceiveTo(Item& it, FILE* file, uint64_t* size, bool sign, std::string* why);
  void PrepareWhole(Item& it);
  void PrepareDelta(Item& it);
  // The delta that makes the base from the version the client's delta made, kept
  // in the item when it is small enough to keep instead of the base's body.
  void MakeReverse(Item& it, FILE* delta, FILE* base);
  // Ends w and keeps its signature: in the item when small enough for the index
  // row, else in a temporary file. false when it could not be kept.
  bool KeepSignature(Item& it, SigningWriter& w);
  void Refused(Item& it, const std::string& why);
  // The worker is done with the item: its files wait, closed, for its group.
  void Prepared(Item& it);
  // Makes the new files of a group durable, all at once on the sync crew; drops
  // from the group the items refused meanwhile. false once the list is aborted.
  bool SyncGroup(std::vector<Item*>* group);
  void CommitLoop();
  // Prepared items in a row from `from`, at most a group (under lock).
  size_t PreparedRun(size_t from) const;
  // Waits, at most PIPELINE_GATHER, for a whole group to be prepared from `from`.
  void GatherGroup(std::unique_lock<std::mutex>& lock, size_t from);
  void Commit(const std::vector<Item*>& group);
  void WriteLoop();
  bool SendOutcome(SessionChannel& ch, const Item& it);
  void Stop(bool abort);

  Context c_;
  BodySink body_{*this};
  Item* receiving_ = nullptr;  // the item whose body the session thread reads

  // Each waiter has its own condition, so that a change wakes only the thread
  // that waits for it: with one condition for all, every item woke every thread
  // several times, and the switches cost more than the small items themselves.
  void WakeAll();  // under lock: an abort, a failure or the end

  std::mutex m_;
  std::condition_variable reader_cv_;  // the session thread: room for items or bytes
  std::condition_variable commit_cv_;  // the committer: an item prepared, the end
  std::condition_variable writer_cv_;  // the writer: an item added, ended or decided
  std::condition_variable jobs_cv_;    // Stop: the worker jobs over
  std::vector<std::unique_ptr<Item>> items_;
  size_t sent_ = 0;        // items whose replies are out
  size_t buffered_ = 0;    // chunk bytes not taken by a worker
  std::vector<ChunkBuffer> spare_;  // chunk buffers written out
  size_t jobs_ = 0;        // worker jobs not over
  bool closed_ = false;    // no more items
  bool aborted_ = false;
  bool send_failed_ = false;
  bool writer_done_ = false;
  bool stopped_ = false;
  std::thread committer_, writer_;
};

}  // namespace brisko::server
