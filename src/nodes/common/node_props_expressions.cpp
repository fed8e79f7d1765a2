#include "nodes/common/node_props_expressions.hpp"

#include "logging/logging.hpp"
#include "utils/process/fork_locks.hpp"
#include "utils/text/regex.hpp"

#include <cstdlib>
#include <optional>

namespace orvex {

namespace {

const char* const kErrorText = "[ERROR]";
// A result may itself hold an expression and is evaluated in turn; a chain
// this long can only be a text that keeps reproducing itself.
constexpr int kMaxSubstitutions = 256;

// The whole text read as an integer with automatic base; the empty text is 0.
std::optional<int32_t> readWholeInteger(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (end != text.c_str() + text.size()) return std::nullopt;
  // Values outside 32 bits wrap as a cast would; the text still read as a number.
  return static_cast<int32_t>(value);
}

}  // namespace

ParserStateKeeper::ParserStateKeeper() : parser(mup::pckALL_NON_COMPLEX) {
  parser.EnableAutoCreateVar(true);
  parameters.reserve(10);
}

std::shared_ptr<ParserStateKeeper> sharedParserState() {
  // Never destroyed: its lock is registered for forks, and a module's thread
  // may still evaluate a rule while the process exits.
  static const auto* state = [] {
    auto* made = new std::shared_ptr<ParserStateKeeper>(std::make_shared<ParserStateKeeper>());
    process::forkSafe(process::ForkLockOrder::parserState, (*made)->mutex);
    return made;
  }();
  return *state;
}

void defineParameters(ParserStateKeeper& state, const PathCaptures& captures) {
  for (std::size_t i = 0; i < captures.size(); ++i) {
    const std::string name = "p" + std::to_string(i);
    const auto number = readWholeInteger(captures[i]);
    mup::Value value = number ? mup::Value(static_cast<mup::int_type>(*number)) : mup::Value(captures[i]);
    try {
      if (i >= state.parameters.size()) {
        state.parameters.push_back(std::make_unique<mup::Value>(value));
        state.parser.DefineVar(name, mup::Variable(state.parameters.back().get()));
        continue;
      }
      mup::Value& existing = *state.parameters[i];
      const bool sameKind = number ? existing.IsInteger() : existing.GetType() == 's';
      if (sameKind) {
        existing = value;
      } else {
        state.parameters[i] = std::make_unique<mup::Value>(value);
        if (state.parser.IsVarDefined(name)) state.parser.RemoveVar(name);
        state.parser.DefineVar(name, mup::Variable(state.parameters[i].get()));
      }
    } catch (const mup::ParserError& e) {
      OX_LOG(logging::Severity::error) << "Error creating parameter p" << i << ": " << e.GetMsg();
    }
  }
}

std::string evaluateExpression(ParserStateKeeper& state, const std::string& expression) {
  try {
    state.parser.SetExpr(expression);
    const mup::IValue& result = state.parser.Eval();
    return result.GetType() == 's' ? result.GetString() : result.ToString();
  } catch (const mup::ParserError& e) {
    OX_LOG(logging::Severity::error) << "Error evaluating '" << expression << "': " << e.GetMsg();
  }
  return kErrorText;
}

PropertyMap substituteExpressions(const PropertyMap& texts, const PathCaptures& captures) {
  static const boost::regex& expressionPattern =
      orvex::utils::lastingRegex(R"(\$\{([^}]+)\})", boost::regex::perl);
  PropertyMap result;
  std::shared_ptr<ParserStateKeeper> state;
  std::unique_lock<std::mutex> lock;
  for (const auto& [name, text] : texts) {
    std::string s = text;
    boost::smatch m;
    for (int substitutions = 0; boost::regex_search(s, m, expressionPattern); ++substitutions) {
      if (!state) {
        state = sharedParserState();
        lock = std::unique_lock<std::mutex>(state->mutex);
        defineParameters(*state, captures);
      }
      std::string value;
      if (substitutions < kMaxSubstitutions) {
        value = evaluateExpression(*state, m.str(1));
      } else {
        OX_LOG(logging::Severity::error)
            << "Error evaluating '" << m.str(1) << "': expressions keep producing expressions";
        value = kErrorText;
      }
      s = m.prefix().str() + value + m.suffix().str();
    }
    result[name] = std::move(s);
  }
  return result;
}

}  // namespace orvex
