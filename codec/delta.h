#pragma once
// The librsync delta of a file against a stored signature, with the test for an
// unchanged file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brisko {

// What compute_delta gives for a new file that could not be read whole (a read error,
// or an end before the size it had when the read began): *failure then holds the
// reason alone, for a line that names the file.
constexpr int DELTA_SOURCE_FAILED = -2;
// The stored version's size when it does not fit the u32 it travels in: only the
// signature tells where that version ends.
constexpr int64_t DELTA_SIZE_UNKNOWN = -1;

// Delta of new_file against the signature (both read from their current positions)
// written to delta. 1 identical, 0 differs, -1 failure with the text of its red line
// in *failure, DELTA_SOURCE_FAILED as above. Identical: copies only, each of bytes
// already in that place of the stored version, ending at its size (both empty
// included); with the size DELTA_SIZE_UNKNOWN, ending with the signature's last block
// and covering every byte of the new file. A file not judged identical is a change,
// and its delta makes the new file from the stored version either way. new_size is
// what the new file holds from its position as the read begins; -1: what fstat says.
int compute_delta(FILE* signature, FILE* new_file, FILE* delta, int64_t size, std::string* failure,
                  int64_t new_size = -1);
// The same with the signature's bytes in memory.
int compute_delta(const std::vector<uint8_t>& signature, FILE* new_file, FILE* delta, int64_t size,
                  std::string* failure, int64_t new_size = -1);

}  // namespace brisko
