#include "server/content_stream.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

#include "server/content_files.h"
#include "server/delta_format.h"

namespace brisko::server {

namespace {

// How often a content that changed form under the reader is looked up again.
constexpr int OPEN_ATTEMPTS = 3;

// Bytes [previous piece's end, end) of the version, read at `from` of the whole
// body or of the literal bytes gathered from the deltas.
struct Piece {
  uint64_t end = 0;
  uint64_t from = 0;
  bool literal = false;
};

class Composed {
 public:
  std::vector<Piece> pieces;
  FdGuard whole, literals;

  uint64_t Size() const { return pieces.empty() ? 0 : pieces.back().end; }

  // Appends a piece, joined to the last one when it goes on where that one stops.
  static void Add(std::vector<Piece>* out, uint64_t len, uint64_t from, bool literal) {
    const uint64_t start = out->empty() ? 0 : out->back().end;
    if (!out->empty()) {
      Piece& last = out->back();
      const uint64_t last_start = out->size() > 1 ? (*out)[out->size() - 2].end : 0;
      if (last.literal == literal && last.from + (last.end - last_start) == from) {
        last.end += len;
        return;
      }
    }
    out->push_back({start + len, from, literal});
  }

  // The piece holding byte at (at < Size()).
  std::vector<Piece>::const_iterator Find(uint64_t at) const {
    return std::upper_bound(pieces.begin(), pieces.end(), at, [](uint64_t v, const Piece& p) { return v < p.end; });
  }

  // The pieces that make bytes [at, at + len) of the current version, appended to out.
  bool Slice(uint64_t at, uint64_t len, std::vector<Piece>* out) const {
    if (at > Size() || len > Size() - at) return false;
    auto it = Find(at);
    while (len > 0) {
      const uint64_t start = it == pieces.begin() ? 0 : std::prev(it)->end;
      const uint64_t take = std::min(len, it->end - at);
      Add(out, take, it->from + (at - start), it->literal);
      at += take;
      len -= take;
      ++it;
    }
    return true;
  }

  ssize_t Read(char* buf, size_t len) {
    if (pos_ >= Size() || len == 0) return 0;
    auto it = Find(pos_);
    const uint64_t start = it == pieces.begin() ? 0 : std::prev(it)->end;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, it->end - pos_));
    const int fd = it->literal ? literals.get() : whole.get();
    if (int err = pread_all(fd, buf, n, it->from + (pos_ - start))) {
      errno = err;
      return -1;
    }
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  int Seek(off64_t* offset, int whence) {
    int64_t from = 0;
    if (whence == SEEK_CUR) from = static_cast<int64_t>(pos_);
    else if (whence == SEEK_END) from = static_cast<int64_t>(Size());
    else if (whence != SEEK_SET) return errno = EINVAL, -1;
    const int64_t to = from + *offset;
    if (to < 0) return errno = EINVAL, -1;
    pos_ = static_cast<uint64_t>(to);
    *offset = to;
    return 0;
  }

 private:
  uint64_t pos_ = 0;
};

// Sets why and errno for a caller that returns nothing.
std::nullptr_t fail(std::string* why, const std::string& text, int err = EIO) {
  *why = text;
  errno = err;
  return nullptr;
}

// Makes of pieces (the next newer version) the pieces of the version the delta makes
// from it, its literal bytes appended to the literal file at *literal_end.
bool compose(Composed& c, FILE* delta, uint64_t* literal_end, std::string* why) {
  std::vector<DeltaCommand> commands;
  if (!read_delta_commands(delta, DELTA_MAX_COMMANDS, &commands)) return fail(why, "a damaged delta"), false;
  std::vector<Piece> made;
  std::vector<char> buf;
  for (const DeltaCommand& cmd : commands) {
    if (cmd.copy) {
      if (!c.Slice(cmd.from, cmd.len, &made)) return fail(why, "a delta that copies past its base"), false;
      continue;
    }
    buf.resize(static_cast<size_t>(std::min<uint64_t>(cmd.len, 1 << 16)));
    for (uint64_t done = 0; done < cmd.len;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), cmd.len - done));
      if (int err = pread_all(::fileno(delta), buf.data(), n, cmd.from + done))
        return fail(why, std::string("delta: ") + std::strerror(err), err), false;
      if (int err = pwrite_all(c.literals.get(), buf.data(), n, *literal_end + done))
        return fail(why, std::string("literal bytes: ") + std::strerror(err), err), false;
      done += n;
    }
    Composed::Add(&made, cmd.len, *literal_end, true);
    *literal_end += cmd.len;
  }
  c.pieces.swap(made);
  return true;
}

cookie_io_functions_t composed_io() {
  cookie_io_functions_t io{};
  io.read = [](void* self, char* buf, size_t len) { return static_cast<Composed*>(self)->Read(buf, len); };
  io.seek = [](void* self, off64_t* offset, int whence) { return static_cast<Composed*>(self)->Seek(offset, whence); };
  io.close = [](void* self) {
    delete static_cast<Composed*>(self);
    return 0;
  };
  return io;
}

}  // namespace

FilePtr open_chain(const ContentFiles& files, const std::vector<Store::ContentRow>& chain, std::string* why) {
  if (chain.empty() || chain.back().base != 0) return fail(why, "no whole version at the end of its chain");
  auto opening = [why](const std::string& what) {
    int err = errno;
    return fail(why, what + ": " + std::strerror(err), err);
  };
  if (chain.size() == 1) {
    FilePtr f(std::fopen(files.Body(chain[0].id).c_str(), "rbe"));
    if (!f) return opening("content " + std::to_string(chain[0].id));
    return f;
  }
  auto c = std::make_unique<Composed>();
  c->whole.Reset(::open(files.Body(chain.back().id).c_str(), O_RDONLY | O_CLOEXEC));
  if (!c->whole) return opening("content " + std::to_string(chain.back().id));
  // Unnamed: it goes with its last descriptor.
  c->literals.Reset(::open(files.TempDir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!c->literals) return opening("no temporary file");
  if (chain.back().size > 0) c->pieces.push_back({chain.back().size, 0, false});
  uint64_t literal_end = 0;
  for (size_t i = chain.size() - 1; i-- > 0;) {
    const std::string name = "delta " + std::to_string(chain[i].id);
    FilePtr delta(std::fopen(files.Delta(chain[i].id).c_str(), "rbe"));
    if (!delta) return opening(name);
    if (!compose(*c, delta.get(), &literal_end, why)) return fail(why, name + ": " + *why, errno);
    if (c->Size() != chain[i].size) return fail(why, name + " makes another size");
  }
  FILE* f = ::fopencookie(c.get(), "rb", composed_io());
  if (!f) return opening("fopencookie");
  c.release();  // the stream's close deletes it
  return FilePtr(f);
}

FilePtr open_content(Store& index, const ContentFiles& files, uint64_t content, std::string* why) {
  // A content's bytes never change: its whole body, while there is one, holds them
  // whatever form the index has moved it to since. No index read on the busy path.
  if (FilePtr whole{std::fopen(files.Body(content).c_str(), "rbe")}) return whole;
  for (int attempt = 1;; ++attempt) {
    auto chain = index.ContentChain(content);
    if (!chain) return *why = "index: " + index.Error(), nullptr;
    FilePtr f = open_chain(files, *chain, why);
    if (f || errno != ENOENT || attempt == OPEN_ATTEMPTS) return f;
  }
}

}  // namespace brisko::server
