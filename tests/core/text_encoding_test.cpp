// Telling UTF-8 from other bytes, and Windows-1252 read as UTF-8.
#include "core/text_encoding.h"

#include <gtest/gtest.h>

namespace brisko::test {
namespace {

// Each row's `what` is streamed into the failure message, so a failing row is named without
// counting the table.
TEST(TextEncoding, WhatIsUtf8) {
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
  } cases[] = {
      {"ASCII", "Docs 2024", true},
      {"two, three and four bytes", "a\xC3\xB1o \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"a Windows-1252 letter", "a\xF1o", false},
      {"a character cut short at the end", "a\xC3", false},
      {"an overlong slash", "\xC0\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"a lone continuation byte", "\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.text), c.utf8) << c.what;
}

TEST(TextEncoding, Windows1252AsUtf8) {
  EXPECT_EQ(windows1252_to_utf8("A\xF1o \xE1rbol \xD1"), "A\xC3\xB1o \xC3\xA1rbol \xC3\x91");
  EXPECT_EQ(windows1252_to_utf8("\x80\x9F"), "\xE2\x82\xAC\xC5\xB8") << "the euro and the letters of 0x80..0x9F";
  EXPECT_EQ(windows1252_to_utf8("\x81"), "\xC2\x81") << "a byte the code page leaves undefined";
  // The explicit length 4 keeps the string constructor from stopping early; whatever the converter
  // makes from control, DEL and high bytes must itself pass is_utf8.
  EXPECT_TRUE(is_utf8(windows1252_to_utf8(std::string("\x01\x7F\x80\xFF", 4))));
}

}  // namespace
}  // namespace brisko::test
