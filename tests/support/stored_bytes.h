#pragma once
// A stored content's bytes however the server keeps them: whole, or as a delta
// against a newer version once that one came (the whole body goes at the next
// durability sync, at a moment no test chooses). Only for tests linked with the
// server library.
#include <cstdio>
#include <string>

#include "platform/file_io.h"
#include "server/content_files.h"
#include "server/content_stream.h"
#include "server/store.h"

namespace brisko::test {

// The bytes, or "<why>" when they cannot be read.
inline std::string stored_bytes(server::Store& index, const server::ContentFiles& files, uint64_t content) {
  std::string why;
  FilePtr f = server::open_content(index, files, content, &why);
  if (!f) return "<" + why + ">";
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
  return out;
}

}  // namespace brisko::test
