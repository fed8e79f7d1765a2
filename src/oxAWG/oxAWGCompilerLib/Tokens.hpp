#pragma once
// Token codes of the sequencer language. Single characters are their own
// code; the named tokens follow from 258 in the order of the parser's symbol
// table, on which the "expecting" lists of syntax errors depend. The end of
// the input is 0.

namespace orvex::awg {

namespace token {
enum Code : int {
  END = 0,
  CONSTANT = 258,
  IDENTIFIER = 259,
  STRING_LITERAL = 260,
  INC_OP = 261,
  DEC_OP = 262,
  LSH_OP = 263,
  RSH_OP = 264,
  LE_OP = 265,
  GE_OP = 266,
  EQ_OP = 267,
  NE_OP = 268,
  AND_OP = 269,
  OR_OP = 270,
  MUL_ASSIGN = 271,
  DIV_ASSIGN = 272,
  MOD_ASSIGN = 273,
  ADD_ASSIGN = 274,
  SUB_ASSIGN = 275,
  LSH_ASSIGN = 276,
  RSH_ASSIGN = 277,
  AND_ASSIGN = 278,
  XOR_ASSIGN = 279,
  OR_ASSIGN = 280,
  KW_CONST = 281,
  KW_CVAR = 282,
  KW_STRING = 283,
  KW_VAR = 284,
  KW_VOID = 285,
  KW_WAVE = 286,
  KW_CASE = 287,
  KW_DEFAULT = 288,
  KW_IF = 289,
  KW_ELSE = 290,
  KW_SWITCH = 291,
  KW_WHILE = 292,
  KW_DO = 293,
  KW_FOR = 294,
  KW_CONTINUE = 295,
  KW_BREAK = 296,
  KW_RETURN = 297,
  KW_REPEAT = 298,
};
}  // namespace token

// The value of the last token: the number of a CONSTANT, or the text of an
// IDENTIFIER or STRING_LITERAL. The text belongs to the scanner and is valid
// until the next token is asked for.
struct TokenValue {
  double number = 0.0;
  const char* text = nullptr;
};

}  // namespace orvex::awg
