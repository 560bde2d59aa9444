#pragma once
// The librsync delta of a file against a stored signature, with the test for an
// unchanged file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace brisko {

// Delta of new_file against the signature (both read from their current positions)
// written to delta. 1 identical (the delta is one copy of the stored size from
// offset 0 with no literal data, or both are empty), 0 differs, -1 failure with the
// text of its red line in *failure.
int compute_delta(FILE* signature, FILE* new_file, FILE* delta, int64_t size, std::string* failure);
// The same with the signature's bytes in memory.
int compute_delta(const std::vector<uint8_t>& signature, FILE* new_file, FILE* delta, int64_t size,
                  std::string* failure);

}  // namespace brisko
