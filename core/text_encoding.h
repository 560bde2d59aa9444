#pragma once
// Text read from files written elsewhere: whether bytes are UTF-8, and Windows-1252
// bytes (the Windows program's own files) as UTF-8.
#include <string>

namespace brisko {

// Every sequence is a whole, shortest-form UTF-8 character of U+0000..U+10FFFF
// outside the surrogates.
bool is_utf8(const std::string& text);

// Each byte as the Windows-1252 character it stands for; the five bytes that
// code page leaves undefined stand for the control characters of the same number.
std::string windows1252_to_utf8(const std::string& text);

}  // namespace brisko
