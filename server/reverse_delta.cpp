#include "server/reverse_delta.h"

#include <sys/types.h>

#include <algorithm>
#include <set>
#include <utility>

namespace brisko::server {

namespace {

constexpr size_t CHUNK = 64 * 1024;
// Fewer equal bytes than this are carried as literal bytes rather than copied.
constexpr uint64_t MIN_RUN = 32;

// A stretch of the base that the new version holds too, at new_at.
struct Stretch {
  uint64_t base_at = 0, len = 0, new_at = 0;
  uint64_t End() const { return base_at + len; }
  int64_t Shift() const { return static_cast<int64_t>(new_at) - static_cast<int64_t>(base_at); }
};

// A seekable stream read at any offset through a window.
class Window {
 public:
  Window(FILE* f, uint64_t size) : f_(f), size_(size), buf_(CHUNK) {}
  uint64_t Size() const { return size_; }
  // The bytes from pos on that the window holds (at least one for pos < Size());
  // nullptr when the read fails.
  const uint8_t* At(uint64_t pos, size_t* avail) {
    if (pos < start_ || pos >= start_ + len_) {
      start_ = pos;
      len_ = static_cast<size_t>(std::min<uint64_t>(buf_.size(), size_ - pos));
      if (::fseeko(f_, static_cast<off_t>(pos), SEEK_SET) != 0 || std::fread(buf_.data(), 1, len_, f_) != len_) {
        len_ = 0;
        return nullptr;
      }
    }
    *avail = start_ + len_ - pos;
    return buf_.data() + (pos - start_);
  }

 private:
  FILE* f_;
  uint64_t size_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;
  size_t len_ = 0;
};

class Reverser {
 public:
  Reverser(FILE* base, uint64_t base_size, FILE* now, uint64_t now_size, FILE* out)
      : base_(base, base_size), now_(now, now_size), w_(out) {}

  DeltaWriter& Writer() { return w_; }
  bool Failed() const { return failed_; }

  // How many bytes of the base from x on equal the new version's at x + shift, at
  // most up to the end of either.
  uint64_t EqualRun(uint64_t x, int64_t shift) {
    uint64_t done = 0;
    for (;;) {
      const int64_t y = static_cast<int64_t>(x + done) + shift;
      if (x + done >= base_.Size() || y < 0 || static_cast<uint64_t>(y) >= now_.Size()) return done;
      size_t na = 0, nb = 0;
      const uint8_t* a = base_.At(x + done, &na);
      const uint8_t* b = now_.At(static_cast<uint64_t>(y), &nb);
      if (!a || !b) return failed_ = true, done;
      const size_t n = std::min(na, nb);
      const size_t same = static_cast<size_t>(std::mismatch(a, a + n, b).first - a);
      done += same;
      if (same < n) return done;
    }
  }

  // The first offset in [x, to) from which MIN_RUN bytes of the base equal the new
  // version's at that offset + shift; to when there is none.
  uint64_t Resync(uint64_t x, uint64_t to, int64_t shift) {
    uint64_t run = 0;
    for (uint64_t p = x; p < to;) {
      const int64_t y = static_cast<int64_t>(p) + shift;
      if (y < 0) {
        p = static_cast<uint64_t>(-shift);
        continue;
      }
      if (static_cast<uint64_t>(y) >= now_.Size()) return to;
      size_t na = 0, nb = 0;
      const uint8_t* a = base_.At(p, &na);
      const uint8_t* b = now_.At(static_cast<uint64_t>(y), &nb);
      if (!a || !b) return failed_ = true, to;
      const size_t n = static_cast<size_t>(std::min<uint64_t>({na, nb, to - p}));
      for (size_t i = 0; i < n; ++i) {
        run = a[i] == b[i] ? run + 1 : 0;
        if (run == MIN_RUN) return p + i + 1 - MIN_RUN;
      }
      p += n;
    }
    return to;
  }

  // The base's bytes [x, to) as literal bytes.
  bool Literal(uint64_t x, uint64_t to) {
    while (x < to) {
      size_t n = 0;
      const uint8_t* a = base_.At(x, &n);
      if (!a) return false;
      n = static_cast<size_t>(std::min<uint64_t>(n, to - x));
      if (!w_.Literal(a, n)) return false;
      x += n;
    }
    return true;
  }

 private:
  Window base_, now_;
  DeltaWriter w_;
  bool failed_ = false;
};

}  // namespace

bool read_forward_delta(FILE* delta, size_t max, std::vector<DeltaCommand>* out) {
  out->clear();
  std::set<std::pair<uint64_t, uint64_t>> copied;  // of the copies kept, so at most max
  return for_each_delta_command(delta, [&](DeltaCommand c) {
    if (c.copy && copied.count({c.from, c.len})) c.copy = false;
    if (!c.copy && !out->empty() && !out->back().copy) {
      if (c.len > UINT64_MAX - out->back().len) return false;
      out->back().len += c.len;
      return true;
    }
    if (out->size() >= max) return false;
    if (c.copy) copied.insert({c.from, c.len});
    out->push_back(c);
    return true;
  });
}

bool write_reverse_delta(const std::vector<DeltaCommand>& forward, FILE* base, uint64_t base_size, FILE* now,
                         uint64_t now_size, FILE* out, uint64_t max_size, size_t max_commands) {
  std::vector<Stretch> copies;
  uint64_t at = 0;
  for (const DeltaCommand& c : forward) {
    if (c.copy) {
      if (c.from > base_size || c.len > base_size - c.from) return false;
      copies.push_back({c.from, c.len, at});
    }
    if (c.len > UINT64_MAX - at) return false;
    at += c.len;
  }
  if (at != now_size) return false;
  std::sort(copies.begin(), copies.end(), [](const Stretch& a, const Stretch& b) { return a.base_at < b.base_at; });

  Reverser r(base, base_size, now, now_size, out);
  DeltaWriter& w = r.Writer();
  auto too_big = [&] { return r.Failed() || w.Size() > max_size || w.Commands() > max_commands; };
  // The stretches the client's delta copied say where the base's bytes are in the
  // new version. Where they disagree (a block found in several places), stop short
  // (a block the client could not match whole) or leave a gap, the bytes
  // themselves are compared, with the alignment of the last copy and with that of
  // the next stretch: a file changed in a few places turns into a few long copies
  // and the changed bytes, whatever its repeated blocks.
  int64_t shift = 0;  // where the last copy found the base's bytes: new offset - base offset
  const Stretch* best = nullptr;  // of the stretches starting at or before x, the one reaching furthest
  size_t next = 0;
  auto copy = [&](uint64_t x, uint64_t len) {
    return w.Copy(static_cast<uint64_t>(static_cast<int64_t>(x) + shift), len);
  };
  for (uint64_t x = 0; x < base_size;) {
    for (; next < copies.size() && copies[next].base_at <= x; ++next)
      if (!best || copies[next].End() > best->End()) best = &copies[next];
    const Stretch* cover = best && best->End() > x ? best : nullptr;
    const Stretch* ahead = next < copies.size() ? &copies[next] : nullptr;
    // Equal by the client's delta: no need to read it.
    uint64_t run = cover && cover->Shift() == shift ? cover->End() - x : r.EqualRun(x, shift);
    const bool to_the_end = run > 0 && run == base_size - x;
    if (run < MIN_RUN && !to_the_end && cover) {
      shift = cover->Shift();
      run = cover->End() - x;
    } else if (run < MIN_RUN && !to_the_end && ahead && ahead->Shift() != shift) {
      const uint64_t there = r.EqualRun(x, ahead->Shift());
      if (there >= MIN_RUN) {
        shift = ahead->Shift();
        run = there;
      }
    }
    if (run >= MIN_RUN || to_the_end) {
      if (!copy(x, run)) return false;
      x += run;
    } else {
      // Bytes found nowhere: literal up to where either alignment resumes.
      const uint64_t end = ahead ? ahead->base_at : base_size;
      uint64_t to = r.Resync(x + 1, end, shift);
      if (ahead && ahead->Shift() != shift) to = std::min(to, r.Resync(x + 1, end, ahead->Shift()));
      if (!r.Literal(x, to)) return false;
      x = to;
    }
    if (too_big()) return false;
  }
  return w.End() && !too_big();
}

}  // namespace brisko::server
