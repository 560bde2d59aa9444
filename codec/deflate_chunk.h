#pragma once
// One chunk of a zlib stream deflated on its own, so that chunks deflated apart and
// joined in order are one raw deflate stream: each chunk but the last ends on a
// byte boundary with an empty stored block, as a sync flush ends it; the last one
// ends the stream. The zlib header goes in front of the first chunk and the
// Adler-32 of the whole input behind the last.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace brisko {

// The two bytes deflateInit writes in front of its stream for this level, with the
// default window.
void deflate_zlib_header(int level, std::vector<uint8_t>* out);

// Raw deflate of in (n bytes) at a zlib level, after dict (the input before it, at
// most 32 KiB). Data that the level can shrink goes through libdeflate, which
// reaches the same ratio in a fraction of zlib's time; it cannot be primed with a
// dictionary, so a chunk whose start repeats what came before it goes through zlib
// primed with dict. Data that does not shrink is stored. false when deflate failed.
bool deflate_chunk(int level, const std::vector<uint8_t>& dict, const uint8_t* in, size_t n, bool last,
                   std::vector<uint8_t>* out);

// Clears the final-block bit of a raw deflate stream that libdeflate ended and ends
// it instead with an empty stored block on a byte boundary. false when the stream
// cannot be read.
bool deflate_unfinish(std::vector<uint8_t>* raw);

// Adler-32 of n bytes, continuing from adler (1 to start).
uint32_t deflate_adler32(uint32_t adler, const uint8_t* data, size_t n);

}  // namespace brisko
