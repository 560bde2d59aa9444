#pragma once
// Random bytes for keys and challenges, from getrandom(2).
#include <cstddef>
#include <cstdint>

namespace brisko {

// Fills all count bytes; 0, or the errno of a failure (the buffer is then not to be used).
int fill_random(uint8_t* buf, size_t count);

}  // namespace brisko
