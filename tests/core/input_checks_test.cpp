// The lexers that check typed input: one table per lexer.
#include "core/input_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"
#include "support/fixture.h"

namespace brisko::test {
namespace {

using Lexer = const char* (*)(const char*, int, const char*, int);

// Marks a row whose lexer returns null; an offset from the start of the text is never negative, so
// -1 cannot clash with a real end position.
constexpr int REFUSED = -1;
constexpr int TEXT_AND_ZERO = -1;  // n as the callers pass it: length + 1
// Stored in lex_error before every call, so a row that expects this value shows that the lexer
// neither cleared nor set the error.
const char* const UNCHANGED = "(sin cambio)";

// One row of a lexer table; only rows that cut the input short give n.
struct Case {
  const char* fault;
  std::string text;
  int end;                // position of the character that ended the token, or REFUSED
  const char* error;      // lex_error afterwards
  // A value below the text size plus one stops the lexer before its terminator.
  int n = TEXT_AND_ZERO;  // characters the lexer may read
};

// Check runs every row of one table against a single terminator list shared by all its rows.
class LexerTest : public ProgramFolderTest {
 protected:
  // Runs every case; lex_error starts at UNCHANGED so that a success that clears
  // or sets it shows.
  void Check(Lexer lex, const std::string& terminators, const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.fault);
      g().lex_error = UNCHANGED;
      int n = c.n == TEXT_AND_ZERO ? static_cast<int>(c.text.size()) + 1 : c.n;
      // The terminator length is passed explicitly, so zero_byte counts as one terminator rather
      // than an empty list.
      const char* got = lex(c.text.c_str(), n, terminators.data(), static_cast<int>(terminators.size()));
      EXPECT_EQ(got ? static_cast<int>(got - c.text.c_str()) : REFUSED, c.end);
      EXPECT_EQ(g().lex_error, c.error);
    }
  }
};

// Each string sits exactly on a lexer's length limit: 60 for a recipient, 80 for a domain and 16
// for a password. One more character turns a row into a refusal.
const std::string s60(60, 'a');
const std::string s80(80, 'b');
const std::string s16 = "abcdefghijklmnop";
// A one-character string holding the zero byte; it serves as the terminator list for lexers that
// read to the end of the text.
const std::string zero_byte(1, '\0');

TEST_F(LexerTest, RecipientName) {
  // The lexer reports a bad last character before the @ (see "ends in a dot") with this same
  // message.
  const char* first = "The first character of the recipient name must be alfanumeric";
  const Case cases[] = {
      {"one letter before @", "a@x.es", 1, UNCHANGED},
      {"every allowed character", "juan.perez-2_x@dominio.es", 14, UNCHANGED},
      {"a digit may come first", "7juan@x.es", 5, UNCHANGED},
      {"60 characters is the limit", s60 + "@x.es", 60, UNCHANGED},
      {"61 characters", s60 + "a@x.es", REFUSED, "Recipient name too long"},
      {"ends in a dot", "juan.@x.es", REFUSED, first},
      {"starts with a dot", ".juan@x.es", REFUSED, first},
      {"starts with @", "@x.es", REFUSED, first},
      {"starts upper-case", "Juan@x.es", REFUSED, first},
      {"upper-case inside", "jUan@x.es", REFUSED, "Not allowed lexical tocken"},
      {"a blank inside", "ju an@x.es", REFUSED, "Not allowed lexical tocken"},
      {"a non-ASCII letter inside", "a\xc3\xb1o@x.es", REFUSED, "Not allowed lexical tocken"},
      {"a non-ASCII letter first", "\xc3\xb1o@x.es", REFUSED, first},
      {"no @ at all", "juan", REFUSED, "End of input stream"},
      {"n cuts the text before the @", "juan@x.es", REFUSED, "End of input stream", 3},
      {"n of 0", "juan@x.es", REFUSED, "End of input stream", 0},
  };
  Check(lex_recipient_name, "@", cases, std::size(cases));
}

TEST_F(LexerTest, DomainName) {
  const char* first = "The first character of the domain name must be alfanumeric";
  const Case cases[] = {
      {"a usual domain", "ejemplo.com", 11, UNCHANGED},
      {"3 characters is the minimum", "a.b", 3, UNCHANGED},
      {"2 characters", "ab", REFUSED, "Domain name too sort"},
      {"80 characters is the limit", s80, 80, UNCHANGED},
      {"81 characters", s80 + "b", REFUSED, "Domain name too long"},
      {"starts with a hyphen", "-ab.com", REFUSED, first},
      {"ends in a dot", "abc.", REFUSED, first},
      {"a second @", "abc@d.es", REFUSED, "Not allowed lexical tocken"},
      {"upper-case inside", "eJemplo.com", REFUSED, "Not allowed lexical tocken"},
      {"empty", "", REFUSED, first},
      {"n of 0", "ejemplo.com", REFUSED, "End of input stream", 0},
  };
  // The domain runs to the zero byte, so a success ends at the text length: "a.b" ends at 3.
  Check(lex_domain_name, zero_byte, cases, std::size(cases));
}

TEST_F(LexerTest, Password) {
  // An empty password is refused as end of input, not as too short. A control byte in the first
  // place passes, because the printable check starts at the second character.
  const Case cases[] = {
      {"4 characters is the minimum", "abcd", 4, UNCHANGED},
      {"16 characters is the limit", s16, 16, UNCHANGED},
      {"blanks and punctuation are printable", "a ~!@#$%^&*()_+", 15, UNCHANGED},
      {"the first character is not tested", "\x01" "bcd", 4, UNCHANGED},
      {"empty", "", REFUSED, "End of input stream"},
      {"3 characters", "abc", REFUSED, "Password too sort"},
      {"17 characters", s16 + "q", REFUSED, "Password too long"},
      {"a tab", "ab\tcd", REFUSED, "Not allowed lexical tocken"},
      {"DEL", "ab\x7f" "cd", REFUSED, "Not allowed lexical tocken"},
      {"a non-ASCII letter", "contrase\xc3\xb1" "a", REFUSED, "Not allowed lexical tocken"},
      {"n of 0", "abcd", REFUSED, "End of input stream", 0},
  };
  Check(lex_password, zero_byte, cases, std::size(cases));
}

TEST_F(LexerTest, Number) {
  // lex_number takes no terminator list; the zero byte must lie within the n characters it may
  // read.
  struct NumberCase {
    const char* fault;
    std::string text;
    int n;
    int end;
  } cases[] = {
      {"digits then the zero byte", "12345", 6, 5},
      {"one digit", "0", 2, 1},
      {"empty", "", 1, REFUSED},
      {"a blank inside", "12 3", 5, REFUSED},
      {"a letter", "12a", 4, REFUSED},
      {"a sign", "-12", 4, REFUSED},
      {"no zero byte at the n-th place", "123", 3, REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    g().lex_error = UNCHANGED;
    const char* got = lex_number(c.text.c_str(), c.n);
    EXPECT_EQ(got ? static_cast<int>(got - c.text.c_str()) : REFUSED, c.end);
    // No row of the table, refused or not, expects lex_number to touch lex_error.
    EXPECT_EQ(g().lex_error, UNCHANGED);
  }
}

struct TokenCase {
  const char* fault;
  std::string text;
  std::string terminators;
  int end;
  int n = TEXT_AND_ZERO;
};

// Works like Check, except that each row carries its own terminators and every row expects
// lex_error unchanged.
void check_tokens(Lexer lex, const TokenCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const TokenCase& c = cases[i];
    SCOPED_TRACE(c.fault);
    g().lex_error = UNCHANGED;
    int n = c.n == TEXT_AND_ZERO ? static_cast<int>(c.text.size()) + 1 : c.n;
    const char* got = lex(c.text.c_str(), n, c.terminators.data(), static_cast<int>(c.terminators.size()));
    EXPECT_EQ(got ? static_cast<int>(got - c.text.c_str()) : REFUSED, c.end);
    EXPECT_EQ(g().lex_error, UNCHANGED);
  }
}

TEST_F(LexerTest, LowerToken) {
  // The explicit length keeps the embedded zero byte; built from the literal alone, the string
  // would end after the blank.
  const std::string blank_or_zero(" \0", 2);
  // Running out of n counts as a proper end ("mp3" with n of 3 gives 3). Meeting a zero byte that
  // is not in the list is refused.
  const TokenCase cases[] = {
      {"an extension before a blank", "txt doc", " ", 3},
      {"10 letters then a blank", "abcdefghij ", " ", 10},
      {"11 letters", "abcdefghijk ", " ", REFUSED},
      {"ended by the zero byte", "mp3", blank_or_zero, 3},
      {"the zero byte is no terminator unless listed", "mp3", " ", REFUSED},
      {"n used up without a terminator", "mp3", " ", 3, 3},
      {"empty token", " txt", " ", REFUSED},
      {"upper-case", "TXT ", " ", REFUSED},
      {"a hyphen", "tx-t ", " ", REFUSED},
      {"a dot", ".txt ", " ", REFUSED},
      {"n below 2", "t ", " ", REFUSED, 1},
  };
  check_tokens(lex_lower_token, cases, std::size(cases));
}

TEST_F(LexerTest, UpperToken) {
  const std::string blank_or_zero(" \0", 2);
  // Upper-case letters, digits, '_' and '-' are accepted, up to 16 characters.
  const TokenCase cases[] = {
      {"a filter name", "MI_FILTRO-1 resto", " ", 11},
      {"16 characters then a blank", "ABCDEFGHIJKLMNOP ", " ", 16},
      {"17 characters", "ABCDEFGHIJKLMNOPQ ", " ", REFUSED},
      {"ended by the zero byte", "FOTOS", blank_or_zero, 5},
      {"lower-case", "Fotos ", " ", REFUSED},
      {"a dot", "MI.X ", " ", REFUSED},
      {"a non-ASCII letter", "A\xc3\x91O ", " ", REFUSED},
      {"empty token", " FOTOS", " ", REFUSED},
      {"n below 2", "F", " ", REFUSED, 1},
  };
  check_tokens(lex_upper_token, cases, std::size(cases));
}

}  // namespace
}  // namespace brisko::test
