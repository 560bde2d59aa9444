/*
 * Wraps nettle's MD5 context in MD5_CTX, behind init, update and final functions.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#include <nettle/md5.h>

namespace brisko {

struct MD5_CTX {
  md5_ctx ctx;
};

void md5_init(MD5_CTX* c);
void md5_update(MD5_CTX* c, const void* data, size_t len);
void md5_final(uint8_t digest[16], MD5_CTX* c);

}  // namespace brisko
