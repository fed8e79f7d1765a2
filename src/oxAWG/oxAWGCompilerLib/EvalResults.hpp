#pragma once
// What one evaluation step hands back to its caller: its values, the
// instruction entries it contributes in program order, and what enclosing
// statements need (return flag, prefetch node, waveform, flow-graph text
// and id, element reference).
//
// A caller may extend an operand's result and hand it on, so an operand's
// result must not be relied on once it has been given to another step.

#include "oxAWG/oxAWGCompilerLib/AsmEntry.hpp"
#include "oxAWG/oxAWGCompilerLib/EvalResultValue.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex::awg {

class Node;
struct EvalResults;
using EvalResultsPtr = std::shared_ptr<EvalResults>;

struct EvalResults {
  std::vector<EvalResultValue> values;
  std::vector<AsmEntry> asmList;
  bool returned = false;
  std::shared_ptr<Node> node;
  WaveformPtr waveform;
  std::string text;
  // The flow-graph element that stands for the step; -1: none.
  int32_t flowNodeId = -1;
  // For an indexed waveform: the element written through by an assignment.
  EvalResultsPtr element;

  // Every setter replaces the values by exactly one record; the new list is
  // built before the old one goes, so a throwing setter changes nothing.
  void setValue(VarType varType, ValueTag tag, const Value& value, int32_t reg) {
    std::vector<EvalResultValue> one(1, EvalResultValue{varType, tag, value, reg});
    values.swap(one);
  }
  void setValue(VarType varType, const Value& value, int32_t reg) {
    setValue(varType, eTAG_NONE, value, reg);
  }
  void setValue(VarType varType, const Value& value) { setValue(varType, eTAG_NONE, value, -1); }
  void setRegisterValue(VarType varType, int32_t reg) { setValue(varType, eTAG_NONE, Value(), reg); }
  void setType(VarType varType) { setValue(varType, eTAG_NONE, Value(), -1); }
  void setTaggedValue(VarType varType, ValueTag tag, const Value& value) {
    setValue(varType, tag, value, -1);
  }
  void setConstValue(const Value& value) { setValue(eCONST, eTAG_NONE, value, -1); }
  void setString(VarType varType, const std::string& text) { setValue(varType, eTAG_NONE, Value(text), -1); }
  void setDouble(double number) { setValue(eCONST, eTAG_NONE, Value(number), -1); }

  // Appends the other step's values and entries behind this step's own.
  void appendValues(const EvalResults& other) {
    values.insert(values.end(), other.values.begin(), other.values.end());
  }
  void appendAsm(const EvalResults& other) {
    asmList.insert(asmList.end(), other.asmList.begin(), other.asmList.end());
  }
  // The same for a step whose entries are not read again: they are moved,
  // not copied, and its list is left empty. Into an empty list the whole
  // list is taken over.
  void appendAsm(EvalResults&& other) { appendEntries(std::move(other.asmList)); }
  void appendEntries(std::vector<AsmEntry>&& entries) {
    if (asmList.empty()) {
      asmList.swap(entries);
    } else {
      asmList.insert(asmList.end(), std::make_move_iterator(entries.begin()),
                     std::make_move_iterator(entries.end()));
    }
    entries.clear();
  }
};

}  // namespace orvex::awg
