// "=": the one place where the evaluator writes a variable. A var gets the
// instructions that set its register at run time; const, cvar, string and
// wave variables are rewritten in the scope now; w[i] = c writes one sample
// of the waveform.

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerOperands.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <string>

namespace orvex::awg {

using operands::single;

namespace {

// The variable written: the declarator or name on the left, or for an
// element reference w[i] the name of the waveform variable w.
std::string targetName(const Compiler::ExpressionPtr& node) {
  if (!node || node->children.empty() || !node->children[0]) return {};
  const Expression& target = *node->children[0];
  if (target.type == eARRAY && target.text.empty() && !target.children.empty() && target.children[0]) {
    return target.children[0]->text;
  }
  return target.text;
}

}  // namespace

EvalResultsPtr Compiler::assign(const EvalResultsPtr& left, const EvalResultsPtr& right,
                                const ExpressionPtr& node, const ResourcesPtr& scope) {
  auto result = std::make_shared<EvalResults>();
  const EvalResults& target = left->element ? *left->element : *left;
  const EvalResultValue* t = single(target);
  if (t == nullptr) return result;
  const EvalResultValue* s = single(*right);
  const uint32_t sourceType = s ? s->varType : eNOTYPE;
  const bool sourceConstant = sourceType == eCONST || sourceType == eCVAR;
  const std::string name = targetName(node);
  const auto mismatch = [&](const std::string& sourceKind, const std::string& targetKind) {
    error(currentLine_, formatMessageSS(135, sourceKind, targetKind));
  };

  try {
    if (t->varType == eVAR && (sourceConstant || sourceType == eVAR)) {
      scope->writeVar(name);
      if (sourceType == eVAR) {
        result->appendAsm(std::move(*right));
        for (AsmEntry& entry : asmCommands_->addi(t->reg, s->reg, 0))
          result->asmList.push_back(std::move(entry));
      } else {
        for (AsmEntry& entry : asmCommands_->addi(t->reg, 0, s->value))
          result->asmList.push_back(std::move(entry));
      }
      result->asmList.push_back(asmCommands_->setvarPlaceholder(t->reg));
      result->node = result->asmList.back().node;
    } else if (t->varType == eCONST && sourceConstant) {
      scope->writeConst(name, s->value.toDouble(), s->tag, false);
      result->setTaggedValue(eCONST, s->tag, s->value);
    } else if (t->varType == eCVAR && sourceConstant) {
      scope->writeCvar(name, s->value.toDouble(), s->tag);
      result->setTaggedValue(eCVAR, s->tag, s->value);
    } else if (t->varType == eSTRING && sourceType == eSTRING) {
      scope->writeString(name, s->value.toString(), s->tag);
      result->setTaggedValue(eSTRING, s->tag, s->value);
    } else if (t->varType == eWAVE && sourceType == eWAVE) {
      if (t->tag == eTAG_VECT) {
        mismatch("wave", "const");
      } else if (s->tag == eTAG_VECT) {
        mismatch("const", varTypeToString(t->varType));
      } else {
        scope->writeWave(name, s->value.toString(), s->tag);
        result->setTaggedValue(eWAVE, s->tag, s->value);
      }
    } else if (t->varType == eWAVE && sourceType == eSTRING) {
      if (t->tag == eTAG_VECT) {
        mismatch("string", "const");
      } else if (s->tag == eTAG_ARG) {
        // A waveform that a built-in fills later: the variable gets a new,
        // empty one; the text itself names nothing yet.
        const WaveformPtr waveform = wavetable_->newWaveform(name);
        scope->writeWave(name, waveform->name, eTAG_NONE);
        result->setTaggedValue(eWAVE, eTAG_ARG, Value(waveform->name));
      } else {
        const std::string waveName = s->value.toString();
        if (wavetable_->hasWaveform(waveName)) {
          scope->writeWave(name, waveName, s->tag);
          result->setTaggedValue(eWAVE, s->tag, s->value);
        } else {
          error(currentLine_, formatMessageS(227, waveName));
        }
      }
    } else if (t->varType == eWAVE && sourceConstant) {
      if (t->tag != eTAG_VECT) {
        mismatch(varTypeToString(sourceType), varTypeToString(t->varType));
        return result;
      }
      WaveformPtr waveform = target.waveform;
      const int32_t index = t->value.toInt();
      // Checked before anything changes: a write outside the samples would
      // corrupt memory, and a refused write must leave the variable as it was.
      if (!waveform || index < 0 || static_cast<size_t>(index) >= waveform->signal.samples.size() ||
          static_cast<size_t>(index) >= waveform->signal.markers.size()) {
        error(currentLine_, formatMessage(15));
        return result;
      }
      // Another variable holds the same waveform: write to a copy of it.
      if (waveform->useCount >= 2) {
        const WaveformPtr copy = wavetable_->copyWaveform(waveform);
        --waveform->useCount;
        scope->writeWave(name, copy->name, s->tag);
        waveform = copy;
      }
      waveform->signal.samples[static_cast<size_t>(index)] = s->value.toDouble();
      waveform->signal.markers[static_cast<size_t>(index)] = 0;
      waveform->modified = true;
    } else if (t->varType != eNOTYPE) {
      // Also a source without value ("y = x = 5" with var x): silently
      // dropping the write would leave y unset.
      mismatch(varTypeToString(sourceType), varTypeToString(t->varType));
    }
  } catch (const ResourcesException& e) {
    const std::string text = e.what();
    error(currentLine_, text.empty() ? std::string("Resource Exception") : text);
    if (s != nullptr) {
      result->setTaggedValue(s->varType, s->tag, s->value);
    } else {
      result->setTaggedValue(eNOTYPE, eTAG_NONE,
                             right->values.empty() ? Value() : right->values.back().value);
    }
  }
  return result;
}

}  // namespace orvex::awg
