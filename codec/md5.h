#pragma once
// MD5 (RFC 1321), from Nettle. The context is opaque here so that Nettle's macro
// names (md5_init, md5_update) stay out of every file that includes this one.
#include <cstddef>
#include <cstdint>

namespace brisko {

struct MD5_CTX {
  alignas(8) unsigned char opaque[128];
};

void md5_init(MD5_CTX* c);
void md5_update(MD5_CTX* c, const void* data, size_t len);
void md5_final(uint8_t digest[16], MD5_CTX* c);

}  // namespace brisko
