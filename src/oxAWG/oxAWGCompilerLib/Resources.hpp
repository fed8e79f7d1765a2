#pragma once
// The scope tree of one compilation: declared names with their values and
// registers, user functions, and the return data of function bodies.
//
// Lookups take the first record of a name (an index finds it);
// every lookup also rewrites the record's lookahead mark from the scopes it
// passes, which is how a branch examined without effect leaves compile-time
// values untouched.

#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/EvalResultValue.hpp"
#include "oxAWG/oxAWGCompilerLib/Expression.hpp"
#include "oxAWG/oxAWGCompilerLib/VarType.hpp"
#include "oxAWG/oxAWGUtils/Value.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvex::awg {

enum ScopeKind : uint32_t {
  eSCOPE_NONE = 0,
  eSCOPE_LOOP = 1,
  eSCOPE_BRANCH = 2,
  eSCOPE_LOOPED_BRANCH = 3,
};

class ResourcesException : public OXException {
 public:
  explicit ResourcesException(const std::string& message)
      : OXException(message.empty() ? std::string("Resource Exception") : message) {}
};

// Per-thread numbering; every new global scope restarts it.
int32_t newRegister();
std::mt19937_64& randomGenerator();
// Registers from 1, labels from 0, the generator reseeded with 5489.
void resetCompileNumbering();

class Resources : public std::enable_shared_from_this<Resources> {
 public:
  struct Variable {
    VarType varType = eNOTYPE;
    ValueTag tag = eTAG_NONE;
    Value value;
    int32_t reg = -1;
    std::string name;
    bool initialized = false;
    bool lookaheadAccess = false;
  };

  class Function : public std::enable_shared_from_this<Function> {
   public:
    Function(std::string name, std::string signature, VarType returnType,
             const std::shared_ptr<Resources>& owner);

    void addParameter(const std::string& name, VarType type);
    // A parameter list adds each child; any other node is one parameter.
    void addParameters(const std::shared_ptr<Expression>& node);
    void setBody(const std::shared_ptr<Expression>& body);
    // A fresh body scope for the next call: the parameters declared anew
    // (var parameters take new registers on first use), the return data
    // kept, every local name of the previous call gone.
    void resetScope();

    std::string name;
    // "(var, const)"; "()" without parameters.
    std::string signature;
    VarType returnType;
    std::vector<Variable> parameters;
    std::shared_ptr<Resources> scope;
    std::shared_ptr<Expression> body;
  };

  Resources(std::string name, const std::weak_ptr<Resources>& parent);
  virtual ~Resources() = default;
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  std::shared_ptr<Resources> createChild(const std::string& suffix);
  void setParent(const std::shared_ptr<Resources>& parent);
  // A second kind, whatever the two are, makes a looped branch.
  void setScopeKind(ScopeKind kind);

  // The record as seen from here, or null. Valid until its scope declares
  // its next name.
  virtual Variable* findVariable(const std::string& name);
  bool isDefined(const std::string& name) const;
  // Here or among the predefined constants: what a declaration may not hide.
  bool isDefinedHere(const std::string& name) const;
  VarType getVariableType(const std::string& name);
  // A loop or branch scope lies between here and the declaring scope.
  bool crossesLoopOrBranch(const std::string& name) const;

  void declareVar(const std::string& name, ValueTag tag);
  void declareString(const std::string& name, ValueTag tag);
  void declareWave(const std::string& name, const std::string& waveName);
  void declareWave(const std::string& name, ValueTag tag);
  void declareConst(const std::string& name, double value, ValueTag tag);
  void declareConst(const std::string& name, ValueTag tag);
  void declareCvar(const std::string& name, ValueTag tag);

  Variable* writeVar(const std::string& name);
  void writeString(const std::string& name, const std::string& text, ValueTag tag);
  void writeWave(const std::string& name, const std::string& waveName, ValueTag tag);
  void writeCvar(const std::string& name, double value, ValueTag tag);
  // `force` binds a const parameter to its argument at a call.
  void writeConst(const std::string& name, double value, ValueTag tag, bool force);

  void checkVarReadable(const std::string& name);
  EvalResultValue readString(const std::string& name, uint32_t checkInit);
  EvalResultValue readWave(const std::string& name, uint32_t checkInit);
  EvalResultValue readConst(const std::string& name, uint32_t checkInit);
  EvalResultValue readCvar(const std::string& name, uint32_t checkInit);

  int32_t getVariableRegister(const std::string& name);
  static std::string newLabel(const std::string& prefix);

  // The return data of the nearest function scope at or above this one;
  // message 169 when there is none.
  VarType getReturnType() const;
  Value getReturnValue() const;
  int32_t getReturnRegister() const;
  // Does nothing when a scope on the way up examines without effect.
  void setReturnValue(const Value& value);
  void setReturnRegister(int32_t reg);

  std::shared_ptr<Function> addFunction(const std::string& name, const std::string& signature,
                                        VarType returnType);
  bool hasFunction(const std::string& name, const std::string& signature) const;
  std::shared_ptr<Function> findFunction(const std::string& name, const std::string& signature) const;
  // An empty signature asks for the name alone.
  bool functionExists(const std::string& name, const std::string& signature) const;
  std::vector<std::string> functionSignatures(const std::string& name) const;
  bool hasMainFunction() const;

  // Fills the static scope with the language's constants for the device.
  void definePredefinedConstants(const AWGCompilerConfig& config, const DeviceConstants& constants);

  // The debugging block of this scope, and of the tree below it on stdout.
  std::string toString() const;
  void printTree() const;

  std::shared_ptr<Resources> staticScope;
  std::string name;
  std::weak_ptr<Resources> parent;
  ScopeKind kind = eSCOPE_NONE;
  VarType returnType = eNOTYPE;
  Value returnValue{int32_t{0}};
  int32_t returnRegister = 0;
  bool lookahead = false;
  bool caseMatched = false;
  std::vector<std::shared_ptr<Function>> functions;
  std::vector<std::shared_ptr<Resources>> children;

  // The scope's own records in declaration order.
  const std::vector<Variable>& variables() const noexcept { return variables_; }
  // Replaces the scope's own records at once (a function's fresh body scope
  // takes its parameters); the name index follows.
  void replaceVariables(std::vector<Variable> records);

 private:
  // Puts back the values an evaluation made only on trial wrote.
  friend class TrialWrites;

  Variable* ownVariable(const std::string& name);
  const Variable* ownVariable(const std::string& name) const;
  Variable& declare(Variable record);
  Variable& lookupForWrite(const std::string& name, VarType type);
  const Variable& lookupForRead(const std::string& name, uint32_t checkInit);
  const Resources& functionScope() const;

  // Only declare and replaceVariables change the list, so the index of
  // each name's first record, which keeps a scope of thousands of names
  // searched in constant time, never goes stale.
  std::vector<Variable> variables_;
  std::unordered_map<std::string, std::size_t> variableIndex_;
};

// While it lives, the compile-time values written in any scope (cvar,
// const, string and wave names) are noted, and when it ends they and the
// random generator's state are put back: an evaluation made only to decide
// how to compile leaves nothing behind, also where a function called in it
// writes a name that the look-ahead mark of the examined scope does not
// cover. Guards nest; the innermost notes the writes.
class TrialWrites {
 public:
  struct Written {
    std::shared_ptr<Resources> owner;
    std::string name;
    Value value;
    ValueTag tag;
  };

  TrialWrites();
  ~TrialWrites();
  TrialWrites(const TrialWrites&) = delete;
  TrialWrites& operator=(const TrialWrites&) = delete;

  // Called by every write of a compile-time value before it is made.
  static void note(Resources& from, const Resources::Variable& record);

 private:
  std::vector<Written> written_;
  std::mt19937_64 generator_;
};

}  // namespace orvex::awg
