#pragma once
// A stored content's bytes as a readable, seekable stream, however it is kept:
// whole, or as a delta against the next newer version of its file, that one maybe
// as a delta too, up to a whole one. The deltas of such a chain are composed into
// one list of stretches, each read from the whole body or from a delta's literal
// bytes, so reading the oldest version of a long chain costs one pass over its
// deltas' commands and then the reads of its own bytes, not one patch per link.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "server/store.h"

namespace brisko::server {

class ContentFiles;

// The stream of the chain's first content (chain: the content, the one its delta is
// against, ..., a whole one; as Store::ContentChain gives it). nullptr with why set
// when a file is missing or damaged (errno ENOENT when one was missing).
FilePtr open_chain(const ContentFiles& files, const std::vector<Store::ContentRow>& chain, std::string* why);

// The content's stream: its whole body while it has one, else as the index keeps
// it now. A content turned into a delta between the index's answer and the opening
// of its file is looked up again.
FilePtr open_content(Store& index, const ContentFiles& files, uint64_t content, std::string* why);

}  // namespace brisko::server
