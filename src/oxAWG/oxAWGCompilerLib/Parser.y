/* The grammar of the sequencer language (LALR(1)). Shift is preferred over
   reduce in every conflict: "else" binds to the nearest "if", a case label
   takes the statement right after it, and consecutive top-level statements
   gather into one list. Nodes are owned by the TreeBuilder, so the value
   stack carries plain pointers and a failed parse releases them all. */

%code requires {
#include "oxAWG/oxAWGCompilerLib/Expression.hpp"

namespace orvex::awg {
class Scanner;
class TreeBuilder;
class MessageTracker;
struct ParseState {
  Scanner& scanner;
  TreeBuilder& builder;
  MessageTracker& tracker;
  Expression* result;
};
}  // namespace orvex::awg
}

%code {
#include "oxAWG/oxAWGCompilerLib/MessageTracker.hpp"

#include <string>
#include "oxAWG/oxAWGCompilerLib/Scanner.hpp"
#include "oxAWG/oxAWGCompilerLib/TreeBuilder.hpp"

namespace {
int oxawg_yylex(OXAWG_YYSTYPE* value, orvex::awg::ParseState& state) {
  orvex::awg::TokenValue token;
  const int code = state.scanner.next(token);
  if (code == orvex::awg::token::CONSTANT) {
    value->number = token.number;
  } else if (code == orvex::awg::token::IDENTIFIER || code == orvex::awg::token::STRING_LITERAL) {
    value->text = token.text;
  }
  return code;
}

void oxawg_yyerror(orvex::awg::ParseState& state, const char* message) {
  state.tracker.report(message);
  state.tracker.setError();
}
}  // namespace

#define B (state.builder)
}

%define api.pure full
%define api.prefix {oxawg_yy}
%define parse.error custom
%param {orvex::awg::ParseState& state}

%union {
  double number;
  const char* text;
  orvex::awg::Expression* node;
}

%token YYEOF 0 "$end"
%token <number> CONSTANT 258
%token <text> IDENTIFIER 259 STRING_LITERAL 260
%token INC_OP 261 DEC_OP 262 LSH_OP 263 RSH_OP 264 LE_OP 265 GE_OP 266 EQ_OP 267 NE_OP 268
%token AND_OP 269 OR_OP 270 MUL_ASSIGN 271 DIV_ASSIGN 272 MOD_ASSIGN 273 ADD_ASSIGN 274
%token SUB_ASSIGN 275 LSH_ASSIGN 276 RSH_ASSIGN 277 AND_ASSIGN 278 XOR_ASSIGN 279 OR_ASSIGN 280
%token KW_CONST 281 KW_CVAR 282 KW_STRING 283 KW_VAR 284 KW_VOID 285 KW_WAVE 286 KW_CASE 287
%token KW_DEFAULT 288 KW_IF 289 KW_ELSE 290 KW_SWITCH 291 KW_WHILE 292 KW_DO 293 KW_FOR 294
%token KW_CONTINUE 295 KW_BREAK 296 KW_RETURN 297 KW_REPEAT 298
%token '(' ')' '[' ']' ',' '-' '+' '~' '!' '*' '/' '%' '<' '>' '&' '^' '|' '?' ':' '=' ';' '{' '}'

%type <node> primary_expression postfix_expression argument_expression_list unary_expression
%type <node> multiplicative_expression additive_expression shift_expression relational_expression
%type <node> equality_expression and_expression exclusive_or_expression inclusive_or_expression
%type <node> logical_and_expression logical_or_expression conditional_expression
%type <node> assignment_expression expression constant_expression declaration init_declarator_list
%type <node> init_declarator type_specifier declarator function_declarator parameter_list
%type <node> parameter_declaration identifier initializer statement unlabeled_statement
%type <node> labeled_statement compound_statement compound_body statement_list
%type <node> expression_statement selection_statement iteration_statement jump_statement
%type <node> translation_unit external_declaration_list external_declaration function_definition

%expect 66
%start translation_unit

%%

primary_expression
  : identifier                                  { $$ = $1; }
  | CONSTANT                                    { $$ = B.makeValue($1); }
  | STRING_LITERAL                              { $$ = B.makeString($1); }
  | '(' expression ')'                          { $$ = $2; }
  ;

postfix_expression
  : primary_expression                          { $$ = $1; }
  | postfix_expression '[' expression ']'       { $$ = B.makeArray($1, $3); }
  | postfix_expression '(' ')'                  { $$ = B.makeFunctionCall($1, nullptr); }
  | postfix_expression '(' argument_expression_list ')' { $$ = B.makeFunctionCall($1, $3); }
  | postfix_expression INC_OP                   { $$ = B.makeOperator($1, nullptr, orvex::awg::eOP_INC); }
  | postfix_expression DEC_OP                   { $$ = B.makeOperator($1, nullptr, orvex::awg::eOP_DEC); }
  ;

argument_expression_list
  : assignment_expression                       { $$ = $1; }
  | argument_expression_list ',' assignment_expression { $$ = B.appendArgList($1, $3); }
  ;

unary_expression
  : postfix_expression                          { $$ = $1; }
  | INC_OP unary_expression                     { $$ = B.makeOperator(nullptr, $2, orvex::awg::eOP_INC); }
  | DEC_OP unary_expression                     { $$ = B.makeOperator(nullptr, $2, orvex::awg::eOP_DEC); }
  | '-' unary_expression                        { $$ = B.makeCommand(orvex::awg::eNEG, {$2}); }
  | '+' unary_expression                        { $$ = B.makeCommand(orvex::awg::ePOS, {$2}); }
  | '~' unary_expression                        { $$ = B.makeCommand(orvex::awg::eINV, {$2}); }
  | '!' unary_expression                        { $$ = B.makeCommand(orvex::awg::eNOT, {$2}); }
  ;

multiplicative_expression
  : unary_expression                            { $$ = $1; }
  | multiplicative_expression '*' unary_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_MUL); }
  | multiplicative_expression '/' unary_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_DIV); }
  | multiplicative_expression '%' unary_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_MOD); }
  ;

additive_expression
  : multiplicative_expression                   { $$ = $1; }
  | additive_expression '+' multiplicative_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_ADD); }
  | additive_expression '-' multiplicative_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_SUB); }
  ;

shift_expression
  : additive_expression                         { $$ = $1; }
  | shift_expression LSH_OP additive_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_LSHIFT); }
  | shift_expression RSH_OP additive_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_RSHIFT); }
  ;

relational_expression
  : shift_expression                            { $$ = $1; }
  | relational_expression '<' shift_expression  { $$ = B.makeOperator($1, $3, orvex::awg::eOP_LT); }
  | relational_expression '>' shift_expression  { $$ = B.makeOperator($1, $3, orvex::awg::eOP_GT); }
  | relational_expression LE_OP shift_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_LE); }
  | relational_expression GE_OP shift_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_GE); }
  ;

equality_expression
  : relational_expression                       { $$ = $1; }
  | equality_expression EQ_OP relational_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_EQ); }
  | equality_expression NE_OP relational_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_NE); }
  ;

and_expression
  : equality_expression                         { $$ = $1; }
  | and_expression '&' equality_expression      { $$ = B.makeOperator($1, $3, orvex::awg::eOP_BITAND); }
  ;

exclusive_or_expression
  : and_expression                              { $$ = $1; }
  | exclusive_or_expression '^' and_expression  { $$ = B.makeOperator($1, $3, orvex::awg::eOP_BITXOR); }
  ;

inclusive_or_expression
  : exclusive_or_expression                     { $$ = $1; }
  | inclusive_or_expression '|' exclusive_or_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_BITOR); }
  ;

logical_and_expression
  : inclusive_or_expression                     { $$ = $1; }
  | logical_and_expression AND_OP inclusive_or_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_AND); }
  ;

logical_or_expression
  : logical_and_expression                      { $$ = $1; }
  | logical_or_expression OR_OP logical_and_expression { $$ = B.makeOperator($1, $3, orvex::awg::eOP_OR); }
  ;

conditional_expression
  : logical_or_expression                       { $$ = $1; }
  | logical_or_expression '?' expression ':' conditional_expression { $$ = B.makeCondExpr($1, $3, $5); }
  ;

assignment_expression
  : conditional_expression                      { $$ = $1; }
  | unary_expression '=' assignment_expression  { $$ = B.makeAssignment($1, $3); }
  | unary_expression ADD_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_ADD); }
  | unary_expression SUB_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_SUB); }
  | unary_expression MUL_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_MUL); }
  | unary_expression DIV_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_DIV); }
  | unary_expression MOD_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_MOD); }
  | unary_expression AND_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_BITAND); }
  | unary_expression XOR_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_BITXOR); }
  | unary_expression OR_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_BITOR); }
  | unary_expression LSH_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_LSHIFT); }
  | unary_expression RSH_ASSIGN assignment_expression { $$ = B.makeAssignOperator($1, $3, orvex::awg::eOP_RSHIFT); }
  ;

expression
  : assignment_expression                       { $$ = $1; }
  ;

constant_expression
  : conditional_expression                      { $$ = $1; }
  ;

declaration
  : type_specifier init_declarator_list ';'     { $$ = B.applyType($2, $1); }
  ;

init_declarator_list
  : init_declarator                             { $$ = $1; }
  | init_declarator_list ',' init_declarator    { $$ = B.appendDeclList($1, $3); }
  ;

init_declarator
  : declarator                                  { $$ = $1; }
  | declarator '=' initializer                  { $$ = B.makeAssignment($1, $3); }
  ;

type_specifier
  : KW_VOID                                     { $$ = B.makeVarType(orvex::awg::eVOID); }
  | KW_VAR                                      { $$ = B.makeVarType(orvex::awg::eVAR); }
  | KW_STRING                                   { $$ = B.makeVarType(orvex::awg::eSTRING); }
  | KW_CONST                                    { $$ = B.makeVarType(orvex::awg::eCONST); }
  | KW_CVAR                                     { $$ = B.makeVarType(orvex::awg::eCVAR); }
  | KW_WAVE                                     { $$ = B.makeVarType(orvex::awg::eWAVE); }
  ;

declarator
  : identifier                                  { $$ = $1; }
  | declarator '[' constant_expression ']'      { $$ = B.makeArray($1, $3); }
  | declarator '[' ']'                          { $$ = B.makeArray($1, nullptr); }
  ;

function_declarator
  : declarator '(' parameter_list ')'           { $$ = B.makeFunctionCall($1, $3); }
  | declarator '(' ')'                          { $$ = B.makeFunctionCall($1, nullptr); }
  ;

parameter_list
  : parameter_declaration                       { $$ = $1; }
  | parameter_list ',' parameter_declaration    { $$ = B.appendParamList($1, $3); }
  ;

parameter_declaration
  : type_specifier declarator                   { $$ = B.applyType($2, $1); }
  | type_specifier                              { $$ = $1; }
  ;

identifier
  : IDENTIFIER                                  { $$ = B.makeVariable($1); }
  ;

initializer
  : assignment_expression                       { $$ = $1; }
  ;

statement
  : labeled_statement                           { $$ = $1; }
  | unlabeled_statement                         { $$ = $1; }
  ;

unlabeled_statement
  : compound_statement                          { $$ = $1; }
  | expression_statement                        { $$ = $1; }
  | selection_statement                         { $$ = $1; }
  | iteration_statement                         { $$ = $1; }
  | jump_statement                              { $$ = $1; }
  ;

labeled_statement
  : KW_CASE constant_expression ':' unlabeled_statement { $$ = B.makeCase($2, $4, B.line() - 1); }
  | KW_DEFAULT ':' unlabeled_statement          { $$ = B.makeCase(nullptr, $3, B.line() - 1); }
  | KW_CASE constant_expression ':'             { $$ = B.makeCase($2, nullptr, B.line()); }
  | KW_DEFAULT ':'                              { $$ = B.makeCase(nullptr, nullptr, B.line()); }
  ;

compound_statement
  : '{' '}'                                     { $$ = nullptr; }
  | '{' compound_body '}'                       { $$ = $2; }
  ;

compound_body
  : declaration                                 { $$ = $1; }
  | statement                                   { $$ = $1; }
  | compound_body declaration                   { $$ = B.appendStmtList($1, $2); }
  | compound_body statement                     { $$ = B.appendStmtList($1, $2); }
  ;

statement_list
  : statement                                   { $$ = $1; }
  | statement_list statement                    { $$ = B.appendStmtList($1, $2); }
  ;

expression_statement
  : ';'                                         { $$ = nullptr; }
  | expression ';'                              { $$ = $1; }
  ;

selection_statement
  : KW_IF '(' expression ')' statement          { $$ = B.makeIf($3, $5); }
  | KW_IF '(' expression ')' statement KW_ELSE statement { $$ = B.makeIfElse($3, $5, $7); }
  | KW_SWITCH '(' expression ')' compound_statement { $$ = B.makeSwitch($3, $5); }
  ;

iteration_statement
  : KW_WHILE '(' expression ')' statement       { $$ = B.makeWhile($3, $5); }
  | KW_DO statement KW_WHILE '(' expression ')' ';' { $$ = B.makeDoWhile($5, $2); }
  | KW_FOR '(' declaration expression_statement ')' statement { $$ = B.makeFor($3, $4, nullptr, $6); }
  | KW_FOR '(' expression_statement expression_statement ')' statement { $$ = B.makeFor($3, $4, nullptr, $6); }
  | KW_FOR '(' declaration expression_statement expression ')' statement { $$ = B.makeFor($3, $4, $5, $7); }
  | KW_FOR '(' expression_statement expression_statement expression ')' statement { $$ = B.makeFor($3, $4, $5, $7); }
  | KW_REPEAT '(' expression ')' statement      { $$ = B.makeRepeat($3, $5); }
  ;

jump_statement
  : KW_CONTINUE ';'                             { $$ = B.makeCommand(orvex::awg::eCONTINUE, {}); }
  | KW_BREAK ';'                                { $$ = B.makeCommand(orvex::awg::eBREAK, {}); }
  | KW_RETURN ';'                               { $$ = B.makeCommand(orvex::awg::eRETURN, {}); }
  | KW_RETURN expression ';'                    { $$ = B.makeCommand(orvex::awg::eRETURN, {$2}); }
  ;

translation_unit
  : %empty                                      { state.result = nullptr; }
  | external_declaration_list                   { state.result = $1; }
  ;

external_declaration_list
  : external_declaration                        { $$ = $1; }
  | external_declaration_list external_declaration { $$ = B.appendStmtList($1, $2); }
  ;

external_declaration
  : function_definition                         { $$ = $1; }
  | declaration                                 { $$ = $1; }
  | statement_list                              { $$ = $1; }
  ;

function_definition
  : type_specifier function_declarator compound_statement { $$ = B.makeFunction($2, $3, $1); }
  ;

%%

// The messages of a verbose yacc parser: the unexpected token and, when the
// state allows at most four, the expected ones in symbol order. The
// undefined token keeps its traditional name.
static int yyreport_syntax_error(const yypcontext_t* context, orvex::awg::ParseState& state) {
  auto name = [](yysymbol_kind_t kind) -> const char* {
    return kind == YYSYMBOL_YYUNDEF ? "$undefined" : yysymbol_name(kind);
  };
  std::string message = "syntax error";
  const yysymbol_kind_t lookahead = yypcontext_token(context);
  if (lookahead != YYSYMBOL_YYEMPTY) {
    message += ", unexpected ";
    message += name(lookahead);
    yysymbol_kind_t expected[4];
    const int count = yypcontext_expected_tokens(context, expected, 4);
    if (count < 0) return count;
    for (int i = 0; i < count; ++i) {
      message += i == 0 ? ", expecting " : " or ";
      message += name(expected[i]);
    }
  }
  oxawg_yyerror(state, message.c_str());
  return 0;
}
