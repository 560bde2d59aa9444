#pragma once
// The delta that makes a base again from the version a client's delta made of it,
// found from that delta instead of searched for: the stretches of the base the
// client's delta copied are copied back from the new version, the bytes around them
// compared to extend them, and only the rest, the bytes the change replaced, is
// carried in it, read from the base. So a changed version can be kept whole and the
// one before it as this small delta.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "server/delta_format.h"

namespace brisko::server {

// The commands of a client's delta as write_reverse_delta takes them, at most max
// entries. A copy of a stretch of the base that an earlier copy took already tells
// nothing new (a sparse file's holes come as a copy of the same zero block per
// block, as many as the file has blocks): it is kept, like literal bytes, only as
// the length it fills, and neighbours kept so are one entry. false when it is not
// a whole, well-formed delta or needs more entries.
bool read_forward_delta(FILE* delta, size_t max, std::vector<DeltaCommand>* out);

// Writes to out the delta that makes base (base_size bytes) from now (now_size
// bytes, what forward made of base); both are read at any offset. false when
// forward is not the delta of these two (a copy past the base's end, another
// length), a read or write fails, or the delta would pass max_size bytes or
// max_commands commands (the base is better kept whole then).
bool write_reverse_delta(const std::vector<DeltaCommand>& forward, FILE* base, uint64_t base_size, FILE* now,
                         uint64_t now_size, FILE* out, uint64_t max_size, size_t max_commands);

}  // namespace brisko::server
