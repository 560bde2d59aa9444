#pragma once
// The restore requests as a client speaks them, on the raw test client: a backup's
// listing, a version whole (51) or as a delta against a local copy (50).
#include <librsync.h>

#include <optional>
#include <string>
#include <vector>

#include "backup_wire.h"
#include "codec/restore_list.h"
#include "support/rsync_signature.h"
#include "support/scripted_peer.h"
#include "support/wire_client.h"

namespace brisko::test {

// basis patched by a librsync delta; "<no patch>" when it does not apply.
inline std::string patched(const std::string& basis, const std::string& delta) {
  MemFile b(basis), d(delta), out;
  if (rs_patch_file(b.get(), d.get(), out.get(), nullptr) != RS_DONE) return "<no patch>";
  return out.Bytes();
}

// The restore side of the raw client.
class RestoreWire {
 public:
  explicit RestoreWire(WireClient& c) : c_(c), ch_(c) {}

  struct Listing {
    std::optional<uint8_t> status;
    std::vector<RestoreItem> items;
    bool whole = false;  // the end mark arrived and every record was sound
  };
  Listing List(uint8_t command, uint32_t def, uint64_t chain, uint64_t backup, const std::string& prefix) {
    Bytes p;
    p.reserve(20 + prefix.size() + 1);
    p.resize(20);
    put_u32le(p.data(), def);
    put_u64le(p.data() + 4, chain);
    put_u64le(p.data() + 12, backup);
    p.insert(p.end(), prefix.begin(), prefix.end());
    p.push_back(0);
    c_.SendFrame(command, p);
    Listing l;
    l.status = c_.ReadStatus();
    if (l.status != REPLY_OK) return l;
    for (;;) {
      auto len = c_.ReadU32();
      if (!len || *len < 4) return l;
      if (*len == 4) break;
      auto rec = c_.ReadField(*len - 4);
      RestoreItem item;
      if (!rec || !decode_restore_record(rec->data(), rec->size(), &item)) return l;
      l.items.push_back(item);
    }
    l.whole = true;
    return l;
  }

  std::string ReceiveBody() {
    MemFile f;
    if (!wire_recv_compressed(ch_, c_.session, f.get(), buf_).ok()) return "<broken>";
    return f.Bytes();
  }
  bool SendSignature(const std::string& sig) {
    MemFile f(sig);
    return wire_send_encrypted(ch_, c_.session, f.get(), buf_).ok();
  }

  // A version as request 51 brings it; "<status N>" when refused.
  std::string Whole(uint64_t version) {
    c_.SendFrame(51, u64_bytes(version));
    auto status = c_.ReadStatus();
    if (status != REPLY_OK) return "<status " + std::to_string(status.value_or(0)) + ">";
    std::string body = ReceiveBody();
    return c_.ReadStatus() == REPLY_OK ? body : "<no end status>";
  }

  // A version as request 50 brings it onto the local copy: the local copy when
  // answered identical, else the local copy patched; "<status N>" when refused.
  std::string ByDelta(uint64_t version, const std::string& local) {
    Bytes p = u64_bytes(version);
    Bytes size = u32_bytes(static_cast<uint32_t>(local.size()));
    p.insert(p.end(), size.begin(), size.end());
    c_.SendFrame(50, p);
    auto status = c_.ReadStatus();
    if (status != REPLY_OK) return "<status " + std::to_string(status.value_or(0)) + ">";
    c_.SendField({1});
    if (!SendSignature(signature_of(local))) return "<signature not sent>";
    uint8_t verdict = REPLY_WAIT;
    while (verdict == REPLY_WAIT) verdict = c_.ReadStatus().value_or(0);
    std::string out = verdict == REPLY_IDENTICAL ? local : patched(local, ReceiveBody());
    return c_.ReadStatus() == REPLY_OK ? out : "<no end status>";
  }

 private:
  WireClient& c_;
  ClientChannel ch_;
  test::ClientBuffers buffers_{16384};
  WireBuffers& buf_ = buffers_.get();
};

}  // namespace brisko::test
