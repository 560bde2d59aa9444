#pragma once
// Little-endian words, as the program's record files and the wire store them.
#include <cstdint>
#include <string>

namespace brisko {

inline void put_u16le(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put_u32le(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put_u64le(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t get_u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t get_u32le(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline uint64_t get_u64le(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The bytes of a word, for building records and frames as text.
inline std::string u32le(uint32_t v) {
  std::string s(4, '\0');
  put_u32le(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

inline std::string u64le(uint64_t v) {
  std::string s(8, '\0');
  put_u64le(reinterpret_cast<uint8_t*>(s.data()), v);
  return s;
}

}  // namespace brisko
