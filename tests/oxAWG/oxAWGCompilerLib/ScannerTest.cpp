#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/Scanner.hpp"
#include "oxAWG/oxAWGCompilerLib/ScannerFault.hpp"
#include "support/thread_cpu.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

const char* const kNamedTokens[] = {
    "CONSTANT",   "IDENTIFIER", "STRING_LITERAL", "INC_OP",     "DEC_OP",     "LSH_OP",     "RSH_OP",
    "LE_OP",      "GE_OP",      "EQ_OP",          "NE_OP",      "AND_OP",     "OR_OP",      "MUL_ASSIGN",
    "DIV_ASSIGN", "MOD_ASSIGN", "ADD_ASSIGN",     "SUB_ASSIGN", "LSH_ASSIGN", "RSH_ASSIGN", "AND_ASSIGN",
    "XOR_ASSIGN", "OR_ASSIGN",  "KW_CONST",       "KW_CVAR",    "KW_STRING",  "KW_VAR",     "KW_VOID",
    "KW_WAVE",    "KW_CASE",    "KW_DEFAULT",     "KW_IF",      "KW_ELSE",    "KW_SWITCH",  "KW_WHILE",
    "KW_DO",      "KW_FOR",     "KW_CONTINUE",    "KW_BREAK",   "KW_RETURN",  "KW_REPEAT"};

// The token stream as one line: named tokens by name, CONSTANT with its
// value, IDENTIFIER and STRING_LITERAL with their text, characters quoted;
// "@n" after a token or report made on a line other than 1; reports as
// !text. Spaces separate the items.
std::string scan(const std::string& text) {
  MessageTracker tracker;
  std::string out;
  auto item = [&](std::string s) {
    if (tracker.line() != 1) s += "@" + std::to_string(tracker.line());
    out += (out.empty() ? "" : " ") + s;
  };
  tracker.setReporter([&](int32_t, const std::string& message) { item("!" + message); });
  Scanner scanner(tracker, text);
  TokenValue value;
  for (int code = scanner.next(value); code != 0; code = scanner.next(value)) {
    if (code == token::CONSTANT) {
      char number[64];
      std::snprintf(number, sizeof number, "%.17g", value.number);
      item(std::string("C:") + number);
    } else if (code == token::IDENTIFIER) {
      item(std::string("I:") + value.text);
    } else if (code == token::STRING_LITERAL) {
      item(std::string("S:") + value.text);
    } else if (code >= 258 && code <= 298) {
      item(kNamedTokens[code - 258]);
    } else {
      item(std::string("'") + static_cast<char>(code) + "'");
    }
  }
  return out;
}

struct Case {
  const char* text;
  const char* tokens;
};

TEST(Scanner, TokensValuesLinesAndReports) {
  const Case cases[] = {
      {"whilex while While", "I:whilex KW_WHILE I:While"},
      {"const cvar string var void wave break case continue default do else for if repeat return switch",
       "KW_CONST KW_CVAR KW_STRING KW_VAR KW_VOID KW_WAVE KW_BREAK KW_CASE KW_CONTINUE KW_DEFAULT KW_DO "
       "KW_ELSE KW_FOR KW_IF KW_REPEAT KW_RETURN KW_SWITCH"},
      {"08 010 0x1F 0b101", "C:8 C:10 C:31 C:5"},
      {"1e3 1. .5 1.5e-3", "C:1000 C:1 C:0.5 C:0.0015"},
      {"1.5f 0x 0b12", "C:1.5 I:f C:0 I:x C:1 C:2"},
      {"1_000 ..5 a.b", "C:1 I:_000 '.' C:0.5 I:a '.' I:b"},
      // Integers keep their exact value up to 64 bits.
      {"3000000000 0xFFFFFFFFFFFFFFFF 18446744073709551615",
       "C:3000000000 C:1.8446744073709552e+19 C:1.8446744073709552e+19"},
      {"18446744073709551616 0x10000000000000000 1e999",
       "!numeric constant out of range C:0 !numeric constant out of range C:0 !numeric constant out of range "
       "C:0"},
      {"0b11111111111111111111111111111111111111111111111111111111111111111",
       "!numeric constant out of range C:0"},
      {">>= <<= += -= *= /= %= &= ^= |= >> << ++ -- && || <= >= == !=",
       "RSH_ASSIGN LSH_ASSIGN ADD_ASSIGN SUB_ASSIGN MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN AND_ASSIGN XOR_ASSIGN "
       "OR_ASSIGN RSH_OP LSH_OP INC_OP DEC_OP AND_OP OR_OP LE_OP GE_OP EQ_OP NE_OP"},
      {";{},:=()[].&!~-+* /%<>^|?",
       "';' '{' '}' ',' ':' '=' '(' ')' '[' ']' '.' '&' '!' '~' '-' '+' '*' '/' '%' '<' '>' '^' '|' '?'"},
      {R"("a\"b" 'ab' L'x' L"y")", R"(S:"a\"b" S:'ab' S:L'x' S:L"y")"},
      {"'' x", "!Unexpected character !Unexpected character I:x"},
      {"\"ab\ncd\"", "!Unexpected character I:ab I:cd@2 !Unexpected character@2"},
      {"# $ ` \\", "!Unexpected character !Unexpected character !Unexpected character !Unexpected character"},
      {"/**/ a /*/ b */ c /// d\ne", "I:a I:c I:e@2"},
      {"// a */ b\nc", "I:c@2"},
      {"/* a // b */ c", "I:c"},
      {"a */ b", "I:a !unexpected token '*/' I:b"},
      {"/* \" */ \" */ x", "I:x"},
      {"a /* never closed\n b", "I:a"},
      {"\xC3\xA9t\xC3\xA9 \xC3x", "I:\xC3\xA9t\xC3\xA9 !Unexpected character I:x"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "I:\xE2\x82\xAC I:\xF0\x9F\x98\x80"},
      {"\xC0\x80", "!Unexpected character !Unexpected character"},
      // CR ends a line comment without counting a line; CRLF counts once.
      {"// c\rx\r\ny\n\n#", "I:x I:y@2 !Unexpected character@4"},
      {"a\n/* \n */ b", "I:a I:b@3"},
      // A quote that nothing closes on its line is a character of its own,
      // and so is every later quote of its kind there; the other kind and
      // the next line still open literals.
      {R"("a\" "b")", R"(S:"a\" " I:b !Unexpected character)"},
      {"\"x \"y\" 'z\n\"w\" 'v'",
       "S:\"x \" I:y !Unexpected character !Unexpected character I:z S:\"w\"@2 S:'v'@2"},
      {R"("\" 'a')", "!Unexpected character !Unexpected character !Unexpected character S:'a'"},
      {R"(L"ab 'c)", "I:L !Unexpected character I:ab !Unexpected character I:c"},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.tokens) << c.text;
  // An embedded NUL ends the text the scanner sees.
  EXPECT_EQ(scan(std::string("x\0y", 3)), "I:x");
}

// Quotes that nothing closes cost the rest of their line once, not once
// each: a line of 80000 of them took the scanner seconds. The bound is far
// above what any load makes of the linear cost.
TEST(Scanner, UnclosedQuotesAreReadOnce) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "\"\\'\\";
  MessageTracker tracker;
  std::size_t reports = 0;
  tracker.setReporter([&](int32_t, const std::string&) { ++reports; });
  const double start = ::orvex::testing::thisThreadCpuSeconds();
  Scanner scanner(tracker, text + "\nx");
  TokenValue value;
  int last = 0;
  for (int code = scanner.next(value); code != 0; code = scanner.next(value)) last = code;
  EXPECT_LT(::orvex::testing::thisThreadCpuSeconds() - start, 2.0);
  EXPECT_EQ(reports, text.size());
  EXPECT_EQ(last, token::IDENTIFIER);
}

// The generator's fatal conditions end the parse, never the process.
TEST(Scanner, FatalConditionsThrow) {
  EXPECT_THROW(scannerFault("out of dynamic memory in yy_create_buffer()"), std::bad_alloc);
  EXPECT_THROW(scannerFault("out of dynamic memory in yy_scan_bytes()"), std::bad_alloc);
  for (const char* fault : {"flex scanner jammed", "fatal flex scanner internal error--no action found",
                            "fatal error - scanner input buffer overflow", "bad buffer in yy_scan_bytes()"}) {
    EXPECT_THAT(::orvex::testing::thrownBy<CompilerException>([&] { scannerFault(fault); }),
                ::orvex::testing::Threw<CompilerException>("Lexer error while parsing sequence"))
        << fault;
  }
}

}  // namespace
}  // namespace orvex::awg
