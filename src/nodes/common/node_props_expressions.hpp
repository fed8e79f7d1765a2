#pragma once
// Expressions between "${" and "}" in custom texts of node-property rules,
// evaluated with the values captured from a node path as the variables
// p0, p1, ... (p0 the whole path).

#include "nodes/common/node_rule.hpp"

#include <muparserx/mpParser.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex {

// The expression parser and its parameter values. The parser is not safe for
// concurrent use, so everyone using it holds `mutex`.
struct ParserStateKeeper {
  ParserStateKeeper();

  std::mutex mutex;
  // Declared before the parser: the parser's variables point into these
  // values and must go first.
  std::vector<std::unique_ptr<mup::Value>> parameters;
  mup::ParserX parser;
};

// The process-wide parser state, created on first use.
std::shared_ptr<ParserStateKeeper> sharedParserState();

// Defines p0 ... pN from the captures (numbers where the whole text reads as
// one, else texts). The caller holds state.mutex.
void defineParameters(ParserStateKeeper& state, const PathCaptures& captures);
// The result of `expression` as text, "[ERROR]" when it cannot be evaluated.
// The caller holds state.mutex.
std::string evaluateExpression(ParserStateKeeper& state, const std::string& expression);

// Every text with its expressions replaced by their results.
PropertyMap substituteExpressions(const PropertyMap& texts, const PathCaptures& captures);

}  // namespace orvex
