#include "server/store_pipeline.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "codec/stamps.h"
#include "codec/wire.h"
#include "platform/file_io.h"
#include "platform/worker_pool.h"
#include "server/content_stream.h"
#include "server/delta_format.h"
#include "server/reverse_delta.h"
#include "server/session.h"
#include "server/signing_writer.h"

namespace brisko::server {

namespace {

// Threads that only wait for the disk, shared by every task list: a group's files
// are synced side by side, so the device's cache flushes of the whole group (and of
// other lists' groups meanwhile) merge into a few.
WorkerPool& sync_crew() {
  static WorkerPool crew(PIPELINE_SYNC_CREW);
  return crew;
}

}  // namespace

struct StorePipeline::Item {
  enum class Kind { Ready, Whole, Delta, Refused };
  Kind kind = Kind::Ready;
  Store::Version v;
  uint64_t cap = 0, result_cap = 0, base = 0;

  // The body on its way to the worker.
  ChunkBuffer filling;  // the session thread's alone
  std::deque<ChunkBuffer> chunks;
  uint64_t received = 0;
  bool over = false;       // more than cap came; the rest is dropped
  bool ended = false;      // all of it is in the server's hands
  bool scheduled = false;  // its worker job is queued
  std::condition_variable arrived;  // its worker: chunks came, or the body ended
  Clock::time_point handed;

  // What the worker made, waiting for the commit: a delta's base may be kept as the
  // reverse delta instead of whole.
  std::unique_ptr<TempFile> body, sig, reverse;  // sig only for a large signature
  std::string signature;                          // a small one, for the index row
  uint64_t reverse_size = 0;
  bool prepared = false;

  // The reply.
  bool decided = false;
  std::string refusal;  // status 2 with this line in the log when set
  Store::Stored stored = Store::Stored::Failed;
  uint64_t total = 0, used = 0;
};

StorePipeline::StorePipeline(Context c) : c_(std::move(c)) {
  try {
    committer_ = std::thread([this] { CommitLoop(); });
    writer_ = std::thread([this] { WriteLoop(); });
  } catch (const std::system_error&) {
    Stop(true);  // joins the one that started
    throw;
  }
}

StorePipeline::~StorePipeline() { Stop(true); }

bool StorePipeline::WaitForRoom() {
  std::unique_lock<std::mutex> lock(m_);
  reader_cv_.wait(lock, [this] { return send_failed_ || aborted_ || items_.size() - sent_ < PIPELINE_MAX_ITEMS; });
  return !send_failed_ && !aborted_;
}

ChunkBuffer StorePipeline::Spare() {
  ChunkBuffer b;
  if (!spare_.empty()) {
    b = std::move(spare_.back());
    spare_.pop_back();
  }
  // Inflate fills a chunk in place, up to its size.
  b.reserve(PIPELINE_CHUNK);
  return b;
}

StorePipeline::Item& StorePipeline::Add(std::unique_ptr<Item> item) {
  std::lock_guard<std::mutex> lock(m_);
  item->handed = Clock::now();
  if (item->kind == Item::Kind::Whole || item->kind == Item::Kind::Delta) item->filling = Spare();
  items_.push_back(std::move(item));
  commit_cv_.notify_one();
  writer_cv_.notify_one();
  return *items_.back();
}

void StorePipeline::AddRefused(const std::string& why) {
  c_.session.Note(why);
  auto it = std::make_unique<Item>();
  it->kind = Item::Kind::Refused;
  it->ended = it->prepared = it->decided = true;
  it->refusal = why;
  Add(std::move(it));
}

void StorePipeline::AddReady(const Store::Version& v) {
  auto it = std::make_unique<Item>();
  it->v = v;
  it->ended = it->prepared = true;
  Add(std::move(it));
}

void StorePipeline::AddWhole(const Store::Version& v, uint64_t cap) {
  auto it = std::make_unique<Item>();
  it->kind = Item::Kind::Whole;
  it->v = v;
  it->cap = cap;
  receiving_ = &Add(std::move(it));
}

void StorePipeline::AddDelta(const Store::Version& v, uint64_t cap, uint64_t result_cap, uint64_t base) {
  auto it = std::make_unique<Item>();
  it->kind = Item::Kind::Delta;
  it->v = v;
  it->cap = cap;
  it->result_cap = result_cap;
  it->base = base;
  receiving_ = &Add(std::move(it));
}

uint8_t* StorePipeline::BodySink::Room(size_t* len) {
  Item* it = p_.receiving_;
  if (!it) {
    // Nothing to fill: the bytes go nowhere, and Filled says so.
    static thread_local uint8_t stray[4096];
    *len = sizeof stray;
    return stray;
  }
  // Past the cap the body is still read to its end, and dropped.
  if (it->over) it->filling.clear();
  at_ = it->filling.size();
  it->filling.resize(PIPELINE_CHUNK);
  *len = PIPELINE_CHUNK - at_;
  return it->filling.data() + at_;
}

bool StorePipeline::BodySink::Filled(size_t n) {
  Item* it = p_.receiving_;
  if (!it) {
    errno = EBADF;
    return false;
  }
  it->received += n;
  if (it->over || it->received > it->cap) {
    it->over = true;
    it->filling.clear();
    return true;
  }
  it->filling.resize(at_ + n);
  if (it->filling.size() >= PIPELINE_CHUNK) {
    std::unique_lock<std::mutex> lock(p_.m_);
    p_.PushChunk(lock, *it, false);
    // A worker takes the body as it comes; the reader waits when it runs too far ahead.
    p_.Schedule(*it);
    p_.reader_cv_.wait(lock, [this] { return p_.aborted_ || p_.buffered_ <= PIPELINE_MAX_BUFFERED; });
  }
  return true;
}

void StorePipeline::PushChunk(std::unique_lock<std::mutex>&, Item& it, bool last) {
  if (it.filling.empty()) return;
  buffered_ += it.filling.size();
  if (last && it.filling.size() < it.filling.capacity() / 4) {
    // A small body keeps only its own bytes; its buffer serves the next one.
    it.chunks.emplace_back(it.filling.begin(), it.filling.end());
    it.filling.clear();
    Recycle(std::move(it.filling));
  } else {
    it.chunks.push_back(std::move(it.filling));
  }
  it.filling = last ? ChunkBuffer() : Spare();
  it.arrived.notify_one();
}

void StorePipeline::Recycle(ChunkBuffer b) {
  if (spare_.size() >= PIPELINE_MAX_SPARE || b.capacity() < PIPELINE_CHUNK) return;
  b.clear();
  spare_.push_back(std::move(b));
}

void StorePipeline::Schedule(Item& it) {
  if (it.scheduled) return;
  it.scheduled = true;
  ++jobs_;
  c_.pool.Submit([this, &it] {
    Prepare(it);
    // Notified under the lock: Stop may end the pipeline as soon as it sees zero.
    std::lock_guard<std::mutex> lock(m_);
    --jobs_;
    jobs_cv_.notify_all();
  });
}

void StorePipeline::EndBody() {
  Item* it = receiving_;
  receiving_ = nullptr;
  if (!it) return;
  std::unique_lock<std::mutex> lock(m_);
  PushChunk(lock, *it, true);
  Recycle(std::move(it->filling));
  it->ended = true;
  it->handed = Clock::now();
  Schedule(*it);
  it->arrived.notify_one();
  writer_cv_.notify_one();
}

// ---------------------------------------------------------------------------------
// Workers.

bool StorePipeline::NextChunks(Item& it, std::deque<ChunkBuffer>* out) {
  std::unique_lock<std::mutex> lock(m_);
  it.arrived.wait(lock, [&] { return aborted_ || it.ended || !it.chunks.empty(); });
  if (aborted_) return false;
  out->swap(it.chunks);
  for (const auto& c : *out) buffered_ -= c.size();
  reader_cv_.notify_one();
  return !out->empty();
}

// Takes the body off its chunks into file (signed when sign is set, then sig holds
// the signature). false with why set when it is not kept.
bool StorePipeline::ReceiveTo(Item& it, FILE* file, uint64_t* size, bool sign, std::string* why) {
  std::unique_ptr<SigningWriter> w;
  if (sign) w = std::make_unique<SigningWriter>(file, UINT64_MAX);
  bool ok = file != nullptr;
  if (!ok) *why = "not kept";
  std::deque<ChunkBuffer> chunks;
  *size = 0;
  while (NextChunks(it, &chunks)) {
    for (const auto& c : chunks) {
      if (!ok) continue;
      ok = w ? w->Write(c.data(), c.size()) : std::fwrite(c.data(), 1, c.size(), file) == c.size();
      if (!ok) *why = std::string("write: ") + std::strerror(errno);
      *size += c.size();
    }
    std::lock_guard<std::mutex> lock(m_);
    for (auto& c : chunks) Recycle(std::move(c));
    chunks.clear();
  }
  if (!ok) return false;
  if (w && !KeepSignature(it, *w)) {
    *why = "no signature";
    return false;
  }
  if (!w && std::fflush(file) != 0) {
    *why = std::string("write: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void StorePipeline::Prepare(Item& it) {
  if (it.kind == Item::Kind::Whole) PrepareWhole(it);
  else PrepareDelta(it);
}

void StorePipeline::PrepareWhole(Item& it) {
  it.body = std::make_unique<TempFile>(c_.files.TempDir());
  if (!it.body->ok()) c_.session.Note(std::string("no temporary file: ") + std::strerror(errno));
  uint64_t size = 0;
  std::string why;
  bool kept = ReceiveTo(it, it.body->ok() ? it.body->File() : nullptr, &size, true, &why);
  {
    std::lock_guard<std::mutex> lock(m_);
    if (aborted_) return;
  }
  if (it.over) return Refused(it, "whole file for " + it.v.path + " is over the quota");
  if (!kept && why == "not kept") return Refused(it, "whole file for " + it.v.path + " not kept");
  if (!kept) return Refused(it, it.v.path + " not stored: " + why);
  it.v.size = size;
  Prepared(it);
}

void StorePipeline::PrepareDelta(Item& it) {
  TempFile delta(c_.files.TempDir());
  if (!delta.ok()) c_.session.Note(std::string("no temporary file: ") + std::strerror(errno));
  uint64_t size = 0;
  std::string why;
  bool kept = ReceiveTo(it, delta.ok() ? delta.File() : nullptr, &size, false, &why);
  {
    std::lock_guard<std::mutex> lock(m_);
    if (aborted_) return;
  }
  if (it.over || !kept) return Refused(it, "delta for " + it.v.path + " not kept");
  // The result is made from exactly the version whose signature went out.
  it.body = std::make_unique<TempFile>(c_.files.TempDir());
  FilePtr base = open_content(c_.index, c_.files, it.base, &why);
  if (!base) c_.session.Fault("base of " + it.v.path + ": " + why);
  bool patched = false, over = false;
  if (base && it.body->ok()) {
    SigningWriter out(it.body->File(), it.result_cap);
    patched = apply_delta(base.get(), delta.File(), out.Stream());
    over = out.Over();
    if (patched && !KeepSignature(it, out)) return Refused(it, it.v.path + " not stored: no signature");
    it.v.size = out.Size();
  }
  if (!patched) return Refused(it, "delta for " + it.v.path + " not applied" + (over ? ": over the quota" : ""));
  MakeReverse(it, delta.File(), base.get());
  Prepared(it);
}

bool StorePipeline::KeepSignature(Item& it, SigningWriter& w) {
  std::string bytes;
  if (!w.Finish(&bytes)) return false;
  if (bytes.size() <= SIGNATURE_IN_INDEX_MAX) {
    it.signature = std::move(bytes);
    return true;
  }
  it.sig = std::make_unique<TempFile>(c_.files.TempDir());
  return it.sig->ok() && std::fwrite(bytes.data(), 1, bytes.size(), it.sig->File()) == bytes.size() &&
         it.sig->Flush();
}

void StorePipeline::MakeReverse(Item& it, FILE* delta, FILE* base) {
  if (::fseeko(base, 0, SEEK_END) != 0) return;
  const off_t size = ::ftello(base);
  std::vector<DeltaCommand> forward;
  if (size <= 0 || !read_forward_delta(delta, FORWARD_MAX_COMMANDS, &forward)) return;
  auto reverse = std::make_unique<TempFile>(c_.files.TempDir());
  // Worth keeping only at half the base or less (server/content_files.h).
  const auto base_size = static_cast<uint64_t>(size);
  if (!reverse->ok() || !write_reverse_delta(forward, base, base_size, it.body->File(), it.v.size, reverse->File(),
                                             base_size / 2, DELTA_MAX_COMMANDS))
    return;
  it.reverse_size = static_cast<uint64_t>(::ftello(reverse->File()));
  it.reverse = std::move(reverse);
}

void StorePipeline::Refused(Item& it, const std::string& why) {
  c_.session.Note(why);
  std::lock_guard<std::mutex> lock(m_);
  it.body.reset();
  it.sig.reset();
  it.reverse.reset();
  it.refusal = why;
  it.prepared = it.decided = true;
  commit_cv_.notify_one();
  writer_cv_.notify_one();
}

void StorePipeline::Prepared(Item& it) {
  // Written out now, synced with its group; closed meanwhile, so a prepared item
  // holds no descriptor. A close reports a write that failed late.
  it.body->StartWrite();
  if (it.reverse) it.reverse->StartWrite();
  const bool written = it.body->Flush() && (!it.reverse || it.reverse->Flush()) && (!it.sig || it.sig->Flush());
  if (!written) return Refused(it, it.v.path + " not stored: write: " + std::strerror(errno));
  const bool closed = it.body->Close() && (!it.sig || it.sig->Close()) && (!it.reverse || it.reverse->Close());
  if (!closed) return Refused(it, it.v.path + " not stored: close: " + std::strerror(errno));
  std::lock_guard<std::mutex> lock(m_);
  it.prepared = true;
  commit_cv_.notify_one();
}

bool StorePipeline::SyncGroup(std::vector<Item*>* group) {
  // The version's bytes are on the disk before any row can name them. Only the
  // server's own files: a sync of the whole file system would wait for every other
  // writer on the disk. Their writes were started by the workers; the syncs start
  // together once the group is known, so their flushes of the device's cache merge
  // (synced one by one as their workers finished, about each paid a flush of its
  // own, and beside another writer each flush waits for that writer's data too). A
  // signature is not synced: the start-up check removes one a power cut cut short,
  // and the file then comes whole.
  std::mutex m;
  std::condition_variable done;
  size_t left = 0;
  for (Item* it : *group) {
    if (!it->body) continue;
    std::lock_guard<std::mutex> lock(m);
    ++left;
    sync_crew().Submit([this, it, &m, &done, &left] {
      if (!it->body->Sync() || (it->reverse && !it->reverse->Sync()))
        Refused(*it, it->v.path + " not stored: sync: " + std::strerror(errno));
      std::lock_guard<std::mutex> l(m);
      if (--left == 0) done.notify_one();
    });
  }
  std::unique_lock<std::mutex> lock(m);
  done.wait(lock, [&] { return left == 0; });
  lock.unlock();
  std::lock_guard<std::mutex> l(m_);
  std::erase_if(*group, [](const Item* it) { return it->decided; });
  return !aborted_;
}

// ---------------------------------------------------------------------------------
// The committer.

void StorePipeline::CommitLoop() {
  size_t next = 0;
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    commit_cv_.wait(lock, [&] {
      return aborted_ || (next < items_.size() && items_[next]->prepared) || (closed_ && next == items_.size());
    });
    if (aborted_) return;
    if (next == items_.size()) {
      if (closed_) return;
      continue;
    }
    if (!items_[next]->prepared) continue;
    GatherGroup(lock, next);
    if (aborted_) return;
    std::vector<Item*> group;
    while (next < items_.size() && items_[next]->prepared && group.size() < PIPELINE_MAX_GROUP) {
      if (!items_[next]->decided) group.push_back(items_[next].get());
      ++next;
    }
    if (group.empty()) continue;
    lock.unlock();
    if (!SyncGroup(&group)) return;
    Commit(group);
    lock.lock();
    for (Item* it : group) it->decided = true;
    writer_cv_.notify_one();
  }
}

size_t StorePipeline::PreparedRun(size_t from) const {
  size_t end = from;
  while (end < items_.size() && items_[end]->prepared && end - from < PIPELINE_MAX_GROUP) ++end;
  return end - from;
}

void StorePipeline::GatherGroup(std::unique_lock<std::mutex>& lock, size_t from) {
  // Nothing more comes once the list is closed or the reader waits for room.
  commit_cv_.wait_until(lock, Clock::now() + PIPELINE_GATHER, [&] {
    return aborted_ || closed_ || items_.size() - sent_ >= PIPELINE_MAX_ITEMS ||
           PreparedRun(from) >= PIPELINE_MAX_GROUP;
  });
}

void StorePipeline::Commit(const std::vector<Item*>& group) {
  std::vector<Store::NewVersion> rows(group.size());
  std::vector<Store::NewVersion*> batch;
  ContentFiles& files = c_.files;
  bool placing = false;
  for (size_t i = 0; i < group.size(); ++i) {
    Item& it = *group[i];
    Store::NewVersion& n = rows[i];
    n.v = it.v;
    n.v.end_stamp = now_stamp();
    if (it.body) {
      // Synced with its group; the renames are synced before the commit.
      placing = true;
      n.new_content_size = it.v.size;
      n.signature = it.signature;
      n.place = [&files, &it](uint64_t id) {
        return it.body->MoveTo(files.Body(id)) && (!it.sig || it.sig->MoveTo(files.Signature(id)));
      };
      n.unplace = [&files](uint64_t id) {
        for (const auto& path : files.FilesOf(id)) ::unlink(path.c_str());
      };
    }
    if (it.reverse) {
      n.reverse_of = it.base;
      n.reverse_size = it.reverse_size;
      n.place_reverse = [&files, &it](uint64_t id) { return it.reverse->MoveTo(files.Delta(id)); };
      n.unplace_reverse = [&files](uint64_t id) { ::unlink(files.Delta(id).c_str()); };
    }
    batch.push_back(&n);
  }
  // One sync of the content folder covers every rename of the group.
  c_.index.AddVersions(c_.group, c_.number, c_.chain, batch,
                       [&files, placing] { return !placing || sync_dir(files.Dir()); });
  for (size_t i = 0; i < group.size(); ++i) {
    Item& it = *group[i];
    Store::NewVersion& n = rows[i];
    it.body.reset();
    it.sig.reset();
    it.reverse.reset();
    // The base's whole body goes once its delta's commit is on the disk.
    if (n.reversed) c_.session.Retire({files.Body(n.reverse_of), files.Signature(n.reverse_of)});
    it.stored = n.result;
    it.v.end_stamp = n.v.end_stamp;
    it.total = n.total;
    it.used = n.used;
    if (n.result == Store::Stored::Ok) c_.session.Stored();
    else if (n.result == Store::Stored::OverQuota) it.refusal = "version over the quota";
    else if (n.result == Store::Stored::Failed) it.refusal = "version not stored: " + n.error;
    if (!it.refusal.empty()) c_.session.Note(it.refusal);
  }
}

// ---------------------------------------------------------------------------------
// The writer.

void StorePipeline::WriteLoop() {
  SessionChannel ch(c_.conn, c_.idle_timeout_ms);
  ch.SetKey(&c_.key);
  const auto interval = std::chrono::milliseconds(c_.wait_interval_ms);
  Clock::time_point last = Clock::now();
  size_t next = 0;
  std::unique_lock<std::mutex> lock(m_);
  auto failed = [&](const std::string& what) {
    send_failed_ = true;
    aborted_ = true;
    WakeAll();
    lock.unlock();
    c_.session.Note(what + ch.Failure());
    c_.conn.Shutdown();  // the session thread may be waiting for a body
    lock.lock();
  };
  while (!send_failed_) {
    if (next == items_.size()) {
      if (closed_ || aborted_) break;
      writer_cv_.wait(lock);
      continue;
    }
    Item& it = *items_[next];
    if (it.decided) {
      lock.unlock();
      bool sent = SendOutcome(ch, it);
      lock.lock();
      if (!sent) {
        failed("confirmation lost: ");
        break;
      }
      last = Clock::now();
      sent_ = ++next;
      reader_cv_.notify_one();
      continue;
    }
    if (aborted_) break;
    if (!it.ended) {
      writer_cv_.wait(lock);
      continue;
    }
    Clock::time_point due = std::max(last, it.handed) + interval;
    if (Clock::now() < due) {
      writer_cv_.wait_until(lock, due);
      continue;
    }
    lock.unlock();
    bool sent = ch.SendStatus(REPLY_WAIT);
    lock.lock();
    if (!sent) {
      failed("still-working status lost: ");
      break;
    }
    last = Clock::now();
  }
  writer_done_ = true;
  WakeAll();
}

bool StorePipeline::SendOutcome(SessionChannel& ch, const Item& it) {
  if (!it.refusal.empty()) return ch.SendStatus(REPLY_SERVER_ERROR);
  if (it.stored == Store::Stored::InBackup) return ch.SendStatus(REPLY_IN_BACKUP);
  // The status, the end stamp and the quota record: three fields, one send.
  uint8_t reply[1 + 8 + QUOTA_RECORD_SIZE];
  reply[0] = REPLY_OK;
  pc1_encrypt_field(c_.key, reply, 1);
  put_u64le(reply + 1, it.v.end_stamp);
  pc1_encrypt_field(c_.key, reply + 1, 8);
  build_quota_record(c_.key, it.total, it.used, reply + 9);
  return ch.SendRaw(reply, sizeof reply);
}

// ---------------------------------------------------------------------------------

bool StorePipeline::Finish() {
  Stop(false);
  std::lock_guard<std::mutex> lock(m_);
  return !send_failed_;
}

void StorePipeline::Abort() { Stop(true); }

void StorePipeline::Stop(bool abort) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (stopped_) return;
    stopped_ = true;
    closed_ = true;
    if (abort) aborted_ = true;
    WakeAll();
  }
  if (writer_.joinable()) writer_.join();
  if (committer_.joinable()) committer_.join();
  std::unique_lock<std::mutex> lock(m_);
  jobs_cv_.wait(lock, [this] { return jobs_ == 0; });
}

void StorePipeline::WakeAll() {
  reader_cv_.notify_all();
  commit_cv_.notify_all();
  writer_cv_.notify_all();
  jobs_cv_.notify_all();
  for (auto& it : items_) it->arrived.notify_all();
}

}  // namespace brisko::server
