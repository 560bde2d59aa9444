#include "server/reverse_delta.h"

#include <sys/types.h>

#include <algorithm>

namespace brisko::server {

namespace {

constexpr size_t LITERAL_CHUNK = 64 * 1024;

// A stretch of the base that the new version holds too, at new_at.
struct Stretch {
  uint64_t base_at = 0, len = 0, new_at = 0;
  uint64_t End() const { return base_at + len; }
};

}  // namespace

bool write_reverse_delta(const std::vector<DeltaCommand>& forward, FILE* base, uint64_t base_size, FILE* out,
                         uint64_t max_size, size_t max_commands) {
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
  std::sort(copies.begin(), copies.end(), [](const Stretch& a, const Stretch& b) { return a.base_at < b.base_at; });

  DeltaWriter w(out);
  auto too_big = [&] { return w.Size() > max_size || w.Commands() > max_commands; };
  std::vector<uint8_t> buf(LITERAL_CHUNK);
  const Stretch* best = nullptr;  // of the stretches starting at or before x, the one reaching furthest
  size_t next = 0;
  for (uint64_t x = 0; x < base_size;) {
    for (; next < copies.size() && copies[next].base_at <= x; ++next)
      if (!best || copies[next].End() > best->End()) best = &copies[next];
    if (best && best->End() > x) {
      if (!w.Copy(best->new_at + (x - best->base_at), best->End() - x)) return false;
      x = best->End();
    } else {
      const uint64_t to = next < copies.size() ? copies[next].base_at : base_size;
      if (::fseeko(base, static_cast<off_t>(x), SEEK_SET) != 0) return false;
      while (x < to) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), to - x));
        if (std::fread(buf.data(), 1, n, base) != n || !w.Literal(buf.data(), n) || too_big()) return false;
        x += n;
      }
    }
    if (too_big()) return false;
  }
  return w.End() && !too_big();
}

}  // namespace brisko::server
