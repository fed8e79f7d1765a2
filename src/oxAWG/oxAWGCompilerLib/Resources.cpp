/*
 * Keeps the names a program declares in a tree of scopes, with their types, compile-time values
 * and registers, and finds functions by name and signature. A lookup starts in the current scope,
 * climbs the parents and, for variables, ends at the predefined names. Parents own their children
 * while children refer back weakly, so a scope is reachable upwards only as long as something else
 * holds its ancestors. Writes to compile-time values pass one common check, which also records the
 * old value for any trial in progress. Register and label numbers and the random generator belong
 * to the thread and are reset together.
 */
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"

#include <functional>
#include <iostream>
#include <sstream>

namespace orvex::awg {
namespace {

// Starts at 1 because a record counts as having a register only when its number is above 0.
thread_local uint32_t registerCounter = 1;
thread_local uint32_t labelCounter = 0;

struct SeededGenerator {
  // The same seed as in resetCompileNumbering, so a thread's first compilation draws the same
  // sequence as one after a reset.
  std::mt19937_64 generator{5489};
};
thread_local SeededGenerator generatorState;

// Declared as not returning, so callers can use a pointer right after the null check that leads
// here.
[[noreturn]] void fail(const std::string& text) { OX_THROW(ResourcesException(text)); }

// var, const and cvar positions accept one another; string and wave
// positions must agree exactly.
std::string widenNumericTypes(std::string signature) {
  const auto replaceAll = [&signature](const std::string& from, const std::string& to) {
    for (size_t at = signature.find(from); at != std::string::npos;
         at = signature.find(from, at + to.size())) {
      signature.replace(at, from.size(), to);
    }
  };
  // The order matters: "(cvar,const)" becomes "(const,const)" and then "(var,var)". Replacing
  // const first would leave the former cvar as const.
  replaceAll("cvar", "const");
  replaceAll("const", "var");
  return signature;
}

// Signatures of at most two characters count as an empty parameter list, so "" and "()" match each
// other.
bool signaturesMatch(const Resources::Function& function, const std::string& signature) {
  if (signature.size() <= 2 && function.signature.size() < 3) return true;
  return widenNumericTypes(function.signature) == widenNumericTypes(signature);
}

}  // namespace

int32_t newRegister() {
  // Unsigned so that a runaway program wraps instead of overflowing a
  // signed counter; the back end reports running out of registers.
  return static_cast<int32_t>(registerCounter++);
}

// A reference to the thread's own generator, so every draw changes what later callers get;
// TrialWrites saves and restores it for that reason.
std::mt19937_64& randomGenerator() { return generatorState.generator; }

// Makes repeated compilations on one thread number and draw alike. Registers or labels kept from
// before the call can be handed out again after it. Other threads are not affected.
void resetCompileNumbering() {
  registerCounter = 1;
  labelCounter = 0;
  generatorState.generator.seed(5489);
}

// The predefined names are taken over from the parent once, at construction; giving the parent
// others later does not reach this scope.
Resources::Resources(std::string scopeName, const std::weak_ptr<Resources>& parentScope)
    : name(std::move(scopeName)), parent(parentScope) {
  if (const auto alive = parent.lock()) staticScope = alive->staticScope;
}

// The scope must itself be held by a shared_ptr, as shared_from_this requires. The strong
// reference to the child is the one stored in children.
std::shared_ptr<Resources> Resources::createChild(const std::string& suffix) {
  auto child = std::make_shared<Resources>(name + ":" + suffix, shared_from_this());
  children.push_back(child);
  return child;
}

// Changes the upward link only: the predefined names stay as they were, and the new parent does
// not list this scope among its children.
void Resources::setParent(const std::shared_ptr<Resources>& parentScope) { parent = parentScope; }

// Only the first call sets the kind as given. Any further call makes the scope a looped branch,
// whatever the new kind is.
void Resources::setScopeKind(ScopeKind newKind) {
  kind = (kind == eSCOPE_NONE) ? newKind : eSCOPE_LOOPED_BRANCH;
}

// The pointer leads into the variables vector and holds only until the next declaration in this
// scope or a replacement of its records.
Resources::Variable* Resources::ownVariable(const std::string& wanted) {
  const auto found = variableIndex_.find(wanted);
  return found == variableIndex_.end() ? nullptr : &variables_[found->second];
}

// The index stores positions, so it has to be rebuilt with the list. If a name occurs twice, the
// first record is the one found.
void Resources::replaceVariables(std::vector<Variable> records) {
  variables_ = std::move(records);
  variableIndex_.clear();
  for (std::size_t i = 0; i < variables_.size(); ++i) variableIndex_.emplace(variables_[i].name, i);
}

const Resources::Variable* Resources::ownVariable(const std::string& wanted) const {
  return const_cast<Resources*>(this)->ownVariable(wanted);
}

// Besides finding the record, marks on it whether the access came through a scope that only looks
// ahead. The owning scope sets the mark afresh and each scope on the way back adds its own state,
// so an inner lookahead scope gives true even when the owner is an ordinary one. The mark
// describes the latest lookup only.
Resources::Variable* Resources::findVariable(const std::string& wanted) {
  if (Variable* record = ownVariable(wanted)) {
    record->lookaheadAccess = lookahead;
    return record;
  }
  if (const auto alive = parent.lock()) {
    Variable* record = alive->findVariable(wanted);
    if (record != nullptr) record->lookaheadAccess = record->lookaheadAccess || lookahead;
    return record;
  }
  // Reached only where no parent is alive, so predefined names come last.
  return staticScope ? staticScope->findVariable(wanted) : nullptr;
}

// Leaves the lookahead mark of the record alone, unlike findVariable.
bool Resources::isDefined(const std::string& wanted) const {
  if (ownVariable(wanted) != nullptr) return true;
  if (const auto alive = parent.lock()) return alive->isDefined(wanted);
  return staticScope && staticScope->isDefined(wanted);
}

// Parents are left out, so an inner scope can reuse an outer name, but predefined names cannot be
// declared again.
bool Resources::isDefinedHere(const std::string& wanted) const {
  if (ownVariable(wanted) != nullptr) return true;
  return staticScope && staticScope->isDefined(wanted);
}

VarType Resources::getVariableType(const std::string& wanted) {
  const Variable* record = findVariable(wanted);
  if (record == nullptr) fail(formatMessageS(173, wanted));
  return record->varType;
}

// True if the owning scope or any scope between it and this one is a loop or branch. An unknown
// name can give true as well, so callers must have found the variable first.
bool Resources::crossesLoopOrBranch(const std::string& wanted) const {
  if (ownVariable(wanted) != nullptr) return kind != eSCOPE_NONE;
  if (const auto alive = parent.lock()) return alive->crossesLoopOrBranch(wanted) || kind != eSCOPE_NONE;
  return false;
}

Resources::Variable& Resources::declare(Variable record) {
  if (isDefinedHere(record.name)) fail(formatMessageS(167, record.name));
  variables_.push_back(std::move(record));
  // The name is read from the stored record, since the argument has been moved from. The reference
  // returned ends with the next declaration in this scope.
  variableIndex_.emplace(variables_.back().name, variables_.size() - 1);
  return variables_.back();
}

void Resources::declareVar(const std::string& varName, ValueTag tag) {
  // Checked here as well as in declare, because the register is drawn while the record is being
  // built and a duplicate name would use one up.
  if (isDefinedHere(varName)) fail(formatMessageS(167, varName));
  declare({eVAR, eTAG_NONE, Value(int32_t{0}), newRegister(), varName, tag == eTAG_ARG, false});
}

void Resources::declareString(const std::string& varName, ValueTag tag) {
  declare({eSTRING, tag, Value(std::string()), -1, varName, tag == eTAG_ARG, false});
}

// Waves count as assigned from their declaration on, whereas strings and cvars do so only as
// arguments.
void Resources::declareWave(const std::string& varName, const std::string& waveName) {
  declare({eWAVE, eTAG_NONE, Value(waveName), -1, varName, true, false});
}

void Resources::declareWave(const std::string& varName, ValueTag tag) {
  declare({eWAVE, tag, Value(std::string()), -1, varName, true, false});
}

// A constant declared with its value is already assigned, so a later writeConst needs force. The
// variant without a value leaves room for one first assignment, unless it is an argument.
void Resources::declareConst(const std::string& varName, double value, ValueTag tag) {
  declare({eCONST, tag, Value(value), -1, varName, true, false});
}

void Resources::declareConst(const std::string& varName, ValueTag tag) {
  declare({eCONST, tag, Value(int32_t{0}), -1, varName, tag == eTAG_ARG, false});
}

void Resources::declareCvar(const std::string& varName, ValueTag tag) {
  declare({eCVAR, tag, Value(int32_t{0}), -1, varName, tag == eTAG_ARG, false});
}

// Stores no value and does not ask about loops or branches; it marks the name as assigned and
// hands the record to the caller.
Resources::Variable* Resources::writeVar(const std::string& varName) {
  Variable* record = findVariable(varName);
  if (record == nullptr) fail(formatMessageS(172, varName));
  if (record->varType != eVAR) fail(formatMessageSS(171, "var", varTypeToString(record->varType)));
  record->initialized = true;
  return record;
}

// Common gate for all values fixed at compile time: the name must exist, have the wanted type, and
// not be separated from the writer by a loop or branch.
Resources::Variable& Resources::lookupForWrite(const std::string& varName, VarType type) {
  Variable* record = findVariable(varName);
  if (record == nullptr) fail(formatMessageS(172, varName));
  if (record->varType != type)
    fail(formatMessageSS(171, varTypeToString(type), varTypeToString(record->varType)));
  if (crossesLoopOrBranch(varName)) fail(formatMessageS(222, varTypeToString(type)));
  // Must come before the caller stores, because it copies the value that is about to be replaced.
  TrialWrites::note(*this, *record);
  return *record;
}

namespace {

// A write through a scope that only examines its body checks everything and
// marks the name assigned, but keeps the compile-time value.
void store(Resources::Variable& record, Value value, ValueTag tag) {
  if (!record.lookaheadAccess) {
    record.value = std::move(value);
    record.tag = tag;
  }
  record.initialized = true;
}

}  // namespace

void Resources::writeString(const std::string& varName, const std::string& text, ValueTag tag) {
  store(lookupForWrite(varName, eSTRING), Value(text), tag);
}

void Resources::writeWave(const std::string& varName, const std::string& waveName, ValueTag tag) {
  store(lookupForWrite(varName, eWAVE), Value(waveName), tag);
}

void Resources::writeCvar(const std::string& varName, double value, ValueTag tag) {
  store(lookupForWrite(varName, eCVAR), Value(value), tag);
}

// The assigned mark is tested before store sets it, so an ordinary constant takes one value and
// any further one only with force.
void Resources::writeConst(const std::string& varName, double value, ValueTag tag, bool force) {
  Variable& record = lookupForWrite(varName, eCONST);
  if (record.initialized && !force) fail(formatMessage(32));
  store(record, Value(value), tag);
}

// String is the one type turned away; the other types pass once they are assigned.
void Resources::checkVarReadable(const std::string& varName) {
  const Variable* record = findVariable(varName);
  if (record == nullptr || !record->initialized) fail(formatMessageS(172, varName));
  if (record->varType == eSTRING) fail(formatMessageSS(170, "string", "var"));
}

// With checkInit 0 a name that is declared but not yet assigned is accepted and yields its initial
// value.
const Resources::Variable& Resources::lookupForRead(const std::string& varName, uint32_t checkInit) {
  const Variable* record = findVariable(varName);
  if (record == nullptr || (checkInit != 0 && !record->initialized)) fail(formatMessageS(172, varName));
  return *record;
}

EvalResultValue Resources::readString(const std::string& varName, uint32_t checkInit) {
  const Variable& record = lookupForRead(varName, checkInit);
  if (record.varType != eSTRING) fail(formatMessageSS(170, varTypeToString(record.varType), "string"));
  return {eSTRING, record.tag, Value(record.value.toString()), -1};
}

EvalResultValue Resources::readWave(const std::string& varName, uint32_t checkInit) {
  const Variable& record = lookupForRead(varName, checkInit);
  if (record.varType != eWAVE) fail(formatMessageSS(170, varTypeToString(record.varType), "wave"));
  return {eWAVE, record.tag, Value(record.value.toString()), -1};
}

EvalResultValue Resources::readConst(const std::string& varName, uint32_t checkInit) {
  const Variable& record = lookupForRead(varName, checkInit);
  if (record.varType != eCONST) fail(formatMessageSS(171, "const", varTypeToString(record.varType)));
  return {eCONST, record.tag, record.value, -1};
}

EvalResultValue Resources::readCvar(const std::string& varName, uint32_t checkInit) {
  const Variable& record = lookupForRead(varName, checkInit);
  if (record.varType != eCVAR) fail(formatMessageSS(171, "CVAR", varTypeToString(record.varType)));
  return {eCVAR, record.tag, record.value, -1};
}

// Gives out registers on demand: records made with -1 draw one at the first call and keep it, so
// later calls return the same number. The type is not looked at.
int32_t Resources::getVariableRegister(const std::string& varName) {
  Variable* record = findVariable(varName);
  if (record == nullptr) fail(formatMessageS(172, varName));
  if (record->reg > 0) return record->reg;
  record->reg = newRegister();
  return record->reg;
}

namespace {

// Journals of the trials now running on this thread, innermost last. The pointers do not own the
// journals; each TrialWrites removes its own.
thread_local std::vector<std::vector<TrialWrites::Written>*> trialJournals;

// The scope whose list holds the record, searched as a lookup goes: up
// the parents, then the predefined names.
std::shared_ptr<Resources> owningScope(Resources& from, const Resources::Variable& record) {
  const auto holds = [&record](const Resources& scope) {
    // std::less orders pointers into different arrays, which the built-in comparison does not
    // guarantee. As the match goes by address, the record must be the stored one and not a copy.
    const std::less<const Resources::Variable*> before;
    const auto& list = scope.variables();
    return !list.empty() && !before(&record, list.data()) && before(&record, list.data() + list.size());
  };
  for (std::shared_ptr<Resources> scope = from.shared_from_this(); scope;) {
    if (holds(*scope)) return scope;
    std::shared_ptr<Resources> up = scope->parent.lock();
    if (!up) return scope->staticScope && holds(*scope->staticScope) ? scope->staticScope : nullptr;
    scope = std::move(up);
  }
  return nullptr;
}

}  // namespace

// Registers the address of its own journal, so the object must stay in place, and nested trials
// must end in reverse order of their start.
TrialWrites::TrialWrites() : generator_(randomGenerator()) { trialJournals.push_back(&written_); }

TrialWrites::~TrialWrites() {
  trialJournals.pop_back();
  // Newest first, so that the oldest value is the one that remains. A cvar going from 1 to 2 to 3
  // has 1 and 2 in the journal; going backwards puts back 2 and then 1.
  for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
    // Looked up again by name, since the scope's vector may have moved its records since the
    // write. The journal's shared pointer keeps the scope itself alive until here.
    if (Resources::Variable* record = it->owner->ownVariable(it->name)) {
      record->value = it->value;
      record->tag = it->tag;
    }
  }
  // Random numbers drawn during the trial are thereby given back, and later draws come out as if
  // it had not run.
  randomGenerator() = generator_;
}

// Only the innermost trial records the write; outside a trial this does nothing.
void TrialWrites::note(Resources& from, const Resources::Variable& record) {
  if (trialJournals.empty()) return;
  std::shared_ptr<Resources> owner = owningScope(from, record);
  if (owner) trialJournals.back()->push_back({std::move(owner), record.name, record.value, record.tag});
}

// One counter serves all prefixes: "loop" and then an empty prefix give "loop0" and "label1" after
// a reset.
std::string Resources::newLabel(const std::string& prefix) {
  return (prefix.empty() ? std::string("label") : prefix) + std::to_string(labelCounter++);
}

// A scope belongs to a function when its return type is set; a void function has eVOID and so ends
// the walk too. Without such a scope up to the root, the call fails.
const Resources& Resources::functionScope() const {
  const Resources* scope = this;
  std::shared_ptr<Resources> keepAlive;
  while (scope->returnType == eNOTYPE) {
    keepAlive = scope->parent.lock();
    if (!keepAlive) fail(formatMessage(169));
    scope = keepAlive.get();
  }
  // Ancestors are owned by the tree (or the function) above the caller, so
  // the scope outlives this call once the walk's own hold is released.
  return *scope;
}

VarType Resources::getReturnType() const { return functionScope().returnType; }
Value Resources::getReturnValue() const { return functionScope().returnValue; }
int32_t Resources::getReturnRegister() const { return functionScope().returnRegister; }

void Resources::setReturnRegister(int32_t reg) {
  const_cast<Resources&>(functionScope()).returnRegister = reg;
}

void Resources::setReturnValue(const Value& value) {
  // Walks like functionScope, but a scope that examines without effect on
  // the way ends the write silently.
  Resources* scope = this;
  std::shared_ptr<Resources> keepAlive;
  while (true) {
    // Tested before the return type, so a function scope that itself only looks ahead keeps its
    // value as well.
    if (scope->lookahead) return;
    if (scope->returnType != eNOTYPE) break;
    keepAlive = scope->parent.lock();
    if (!keepAlive) fail(formatMessage(169));
    scope = keepAlive.get();
  }
  scope->returnValue = value;
}

// Only this scope is checked for a clash, so an outer function may be shadowed. Overloads must
// differ by more than var, const and cvar, which count as the same here.
std::shared_ptr<Resources::Function> Resources::addFunction(const std::string& functionName,
                                                            const std::string& signature, VarType type) {
  if (hasFunction(functionName, signature)) fail(formatMessageS(167, functionName));
  auto function = std::make_shared<Function>(functionName, signature, type, shared_from_this());
  functions.push_back(function);
  return function;
}

bool Resources::hasFunction(const std::string& functionName, const std::string& signature) const {
  for (const auto& function : functions) {
    if (function->name == functionName && signaturesMatch(*function, signature)) return true;
  }
  return false;
}

// The nearest scope wins, and within a scope the function added first. Predefined names are not
// consulted for functions.
std::shared_ptr<Resources::Function> Resources::findFunction(const std::string& functionName,
                                                             const std::string& signature) const {
  for (const auto& function : functions) {
    if (function->name == functionName && signaturesMatch(*function, signature)) return function;
  }
  if (const auto alive = parent.lock()) return alive->findFunction(functionName, signature);
  return nullptr;
}

// An empty signature asks whether the name exists with any parameters; "()" is not empty and goes
// through matching.
bool Resources::functionExists(const std::string& functionName, const std::string& signature) const {
  if (!signature.empty()) return findFunction(functionName, signature) != nullptr;
  for (const auto& function : functions) {
    if (function->name == functionName) return true;
  }
  if (const auto alive = parent.lock()) return alive->functionExists(functionName, signature);
  return false;
}

// Nearest scope first; shadowed outer functions are listed too.
std::vector<std::string> Resources::functionSignatures(const std::string& functionName) const {
  std::vector<std::string> found;
  for (const auto& function : functions) {
    if (function->name == functionName) found.push_back(function->name + function->signature);
  }
  if (const auto alive = parent.lock()) {
    const auto outer = alive->functionSignatures(functionName);
    found.insert(found.end(), outer.begin(), outer.end());
  }
  return found;
}

bool Resources::hasMainFunction() const {
  for (const auto& function : functions) {
    if (function->name == "main") return true;
  }
  return false;
}

std::string Resources::toString() const {
  // Indexed by the scope kind, so the order of the words must follow the enumeration. The bound
  // below guards the array against a value past its end.
  static const char* const kindWords[] = {"", "Loop", "Branch", "LoopedBranch"};
  std::ostringstream out;
  out << "scope " << name << " (" << static_cast<const void*>(this) << ", "
      << (kind <= eSCOPE_LOOPED_BRANCH ? kindWords[kind] : "") << (lookahead ? " L" : "") << ")\n";
  out << std::string(36, '-') << "\n";
  for (const auto& function : functions) out << "f: " << function->name << function->signature << "\n";
  out << "\n";
  return out.str();
}

void Resources::printTree() const {
  // Depth first without recursion: loop bodies nest as deep as the program.
  std::vector<const Resources*> pending{this};
  while (!pending.empty()) {
    const Resources* scope = pending.back();
    pending.pop_back();
    std::cout << scope->toString();
    // Pushed in reverse, so that the first child is taken from the stack first and the output
    // follows creation order.
    for (auto child = scope->children.rbegin(); child != scope->children.rend(); ++child) {
      pending.push_back(child->get());
    }
  }
}

// The scope takes its name from the member, because the argument has been moved from by then; this
// relies on name being declared before scope. It gets the owner as parent but is not added to the
// owner's children, so printTree does not reach it.
Resources::Function::Function(std::string functionName, std::string functionSignature, VarType type,
                              const std::shared_ptr<Resources>& owner)
    : name(std::move(functionName)),
      signature(std::move(functionSignature)),
      returnType(type),
      scope(std::make_shared<Resources>(name, owner)) {
  // Marks the scope as the function's own, which is where the search for return values stops.
  scope->returnType = returnType;
}

void Resources::Function::addParameter(const std::string& parameterName, VarType type) {
  switch (type) {
    case eVAR:
      // A function with var parameters must return void or var; other parameter types put no
      // condition on the return type.
      if (returnType != eVOID && returnType != eVAR) {
        fail(formatMessageSS(166, name, varTypeToString(returnType)));
      }
      scope->declareVar(parameterName, eTAG_ARG);
      break;
    case eSTRING:
      scope->declareString(parameterName, eTAG_ARG);
      break;
    case eCONST:
      scope->declareConst(parameterName, eTAG_ARG);
      break;
    case eWAVE:
      scope->declareWave(parameterName, eTAG_ARG);
      break;
    case eCVAR:
      scope->declareCvar(parameterName, eTAG_ARG);
      break;
    default:
      fail(formatMessageSSSS(67, varTypeToString(type), name, parameterName,
                             "const, cvar, string, wave or var"));
  }
  // Kept apart from the scope's own record, so resetScope can start afresh. It comes after the
  // declaration, so a duplicate name or an unsuitable type fails before it is added. The register
  // of -1 makes a var parameter draw a new one when it is first asked for.
  parameters.push_back({type, eTAG_NONE, Value(), -1, parameterName, true, false});
}

// A lone parameter comes without a list node around it; a null node means no parameters, and null
// children are skipped.
void Resources::Function::addParameters(const std::shared_ptr<Expression>& node) {
  if (!node) return;
  if (node->type != ePARAMLIST) {
    addParameter(node->text, node->varType);
    return;
  }
  for (const auto& child : node->children) {
    if (child) addParameter(child->text, child->varType);
  }
}

// Takes a deep copy, so later changes to the caller's tree do not reach the stored body.
void Resources::Function::setBody(const std::shared_ptr<Expression>& newBody) { body = deepCopy(newBody); }

// Replaces the scope by one holding only the parameters, so locals and child scopes are gone while
// the return type, value and register carry over. Pointers to the old records must not be used
// afterwards.
void Resources::Function::resetScope() {
  const VarType keptType = scope->returnType;
  const Value keptValue = scope->returnValue;
  const int32_t keptRegister = scope->returnRegister;
  // Fetched before the old scope is released, because the link to the parent is stored in it.
  const std::shared_ptr<Resources> owner = scope->parent.lock();
  scope.reset();
  scope = std::make_shared<Resources>(name + signature, owner);
  scope->replaceVariables(parameters);
  scope->returnType = keptType;
  scope->returnValue = keptValue;
  scope->returnRegister = keptRegister;
}

}  // namespace orvex::awg
