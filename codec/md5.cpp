#include "codec/md5.h"

#include <nettle/md5.h>

#include <new>

// Our names are the same as Nettle's macros; call Nettle by its real names.
#undef md5_init
#undef md5_update
#undef md5_digest

namespace brisko {

namespace {

static_assert(sizeof(::md5_ctx) <= sizeof(MD5_CTX::opaque));
static_assert(alignof(::md5_ctx) <= 8);

::md5_ctx* nettle_ctx(MD5_CTX* c) { return std::launder(reinterpret_cast<::md5_ctx*>(c->opaque)); }

}  // namespace

void md5_init(MD5_CTX* c) { ::nettle_md5_init(new (c->opaque)::md5_ctx); }

void md5_update(MD5_CTX* c, const void* data, size_t len) {
  if (len == 0) return;
  ::nettle_md5_update(nettle_ctx(c), len, static_cast<const uint8_t*>(data));
}

void md5_final(uint8_t digest[16], MD5_CTX* c) { ::nettle_md5_digest(nettle_ctx(c), MD5_DIGEST_SIZE, digest); }

}  // namespace brisko
