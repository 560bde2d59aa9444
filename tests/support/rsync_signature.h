#pragma once
// The signature of a content as librsync makes it (2048-byte blocks, 8-byte sums),
// as a server stores it next to a body.
#include <gtest/gtest.h>
#include <librsync.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace brisko::test {

inline std::string signature_of(const std::string& content) {
  std::string padded = content.empty() ? std::string(1, '\0') : content;
  FILE* in = fmemopen(padded.data(), content.empty() ? 0 : padded.size(), "rb");
  char* data = nullptr;
  size_t size = 0;
  FILE* sig = open_memstream(&data, &size);
  EXPECT_EQ(rs_sig_file(in, sig, 2048, 8, RS_MD4_SIG_MAGIC, nullptr), RS_DONE);
  std::fclose(in);
  std::fclose(sig);
  std::string out(data, size);
  std::free(data);
  return out;
}

}  // namespace brisko::test
