#include "oxAWG/oxAWGCompilerLib/Expression.hpp"

#include <new>
#include <utility>

namespace orvex::awg {

Expression::Expression(const Expression& other)
    : std::enable_shared_from_this<Expression>(),
      type(other.type),
      role(other.role),
      line(other.line),
      number(other.number),
      text(other.text),
      children(other.children),
      op(other.op),
      command(other.command),
      varType(other.varType),
      direction(other.direction) {}

// The children of every node that dies with this one are moved onto one
// list before the node goes, so no destructor ever runs inside another.
Expression::~Expression() {
  if (children.empty()) return;
  std::vector<std::shared_ptr<Expression>> pending;
  try {
    pending = std::move(children);
    while (!pending.empty()) {
      std::shared_ptr<Expression> node = std::move(pending.back());
      pending.pop_back();
      if (node && node.use_count() == 1 && !node->children.empty()) {
        for (auto& child : node->children) pending.push_back(std::move(child));
        node->children.clear();
      }
    }
  } catch (const std::bad_alloc&) {
    // Without memory for the list the rest is released the plain way: deep
    // enough trees could still exhaust the stack, but a small heap failure
    // no longer aborts the process from inside a destructor.
    children.clear();
  }
}

std::shared_ptr<Expression> deepCopy(const std::shared_ptr<Expression>& node) {
  if (!node) return nullptr;
  auto copyFields = [](const Expression& source) {
    auto copy = std::make_shared<Expression>(source.type, source.line);
    copy->role = source.role;
    copy->number = source.number;
    copy->text = source.text;
    copy->op = source.op;
    copy->command = source.command;
    copy->varType = source.varType;
    copy->direction = source.direction;
    copy->children.resize(source.children.size());
    return copy;
  };
  std::shared_ptr<Expression> root = copyFields(*node);
  // Each entry: a source node whose children still have to be copied into
  // the already made copy.
  std::vector<std::pair<const Expression*, Expression*>> stack;
  stack.emplace_back(node.get(), root.get());
  while (!stack.empty()) {
    const auto [source, copy] = stack.back();
    stack.pop_back();
    for (size_t i = 0; i < source->children.size(); ++i) {
      const auto& child = source->children[i];
      if (!child) continue;
      copy->children[i] = copyFields(*child);
      if (!child->children.empty()) stack.emplace_back(child.get(), copy->children[i].get());
    }
  }
  return root;
}

std::string expressionTypeToString(uint32_t type) {
  static const char* const kNames[] = {
      "eCOMMAND",  "eFUNCTION",  "eFUNCTIONCALL", "eVARIABLE", "eOPERATOR",     "eARRAY", "eARGLIST",
      "eDECLLIST", "ePARAMLIST", "eSTMTLIST",     "eLABEL",    "eVARIABLETYPE", "eVALUE"};
  return type < std::size(kNames) ? kNames[type] : "";
}

std::string operatorTypeToString(uint32_t op) {
  static const char* const kNames[] = {"+",  "-",  "*",  "/",  "%", ">>", "<<", ">",  "<",  "<=", ">=",
                                       "==", "!=", "++", "--", "&", "|",  "^",  "&&", "||", "="};
  return op < std::size(kNames) ? kNames[op] : "";
}

std::string commandTypeToString(uint32_t command) {
  static const char* const kNames[] = {"eIF",      "eIFELSE", "eSWITCH",   "eCASE",     "eFOR",   "eWHILE",
                                       "eDOWHILE", "eREPEAT", "eCONDEXPR", "eCONTINUE", "eBREAK", "eRETURN",
                                       "eNEG",     "ePOS",    "eINV",      "eNOT",      "eNOCMD"};
  return command < std::size(kNames) ? kNames[command] : "";
}

}  // namespace orvex::awg
