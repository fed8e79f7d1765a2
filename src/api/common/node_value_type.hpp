#pragma once
// The numbering of value kinds shared by poll events, nodes and the node
// factory. The numbers are those of OXValueType_enum in the public header;
// the assertions below keep the two from drifting apart.

#include "oxAPI.h"

#include <cstdint>

namespace orvex {

enum class NodeValueType : uint32_t {
  NoValue = OX_VALUE_TYPE_NONE,
  DoubleUntimed = OX_VALUE_TYPE_DOUBLE_UNTIMED,
  IntegerUntimed = OX_VALUE_TYPE_INTEGER_UNTIMED,
  DemodSample = OX_VALUE_TYPE_DEMOD_SAMPLE,
  ScopeWaveLevel1 = OX_VALUE_TYPE_SCOPE_WAVE_LEVEL1,
  AuxInSample = OX_VALUE_TYPE_AUXIN_SAMPLE,
  DioSample = OX_VALUE_TYPE_DIO_SAMPLE,
  ByteArrayUntimed = OX_VALUE_TYPE_BYTE_ARRAY_UNTIMED,
  PwaWave = OX_VALUE_TYPE_PWA_WAVE,
  TreeChangeUntimed = OX_VALUE_TYPE_TREE_CHANGE_UNTIMED,
  Double = OX_VALUE_TYPE_DOUBLE,
  Integer = OX_VALUE_TYPE_INTEGER,
  Complex = OX_VALUE_TYPE_COMPLEX,
  ScopeWaveLevel4 = OX_VALUE_TYPE_SCOPE_WAVE_LEVEL4,
  ScopeWaveLevel5 = OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5,
  ByteArray = OX_VALUE_TYPE_BYTE_ARRAY,
  CounterSample = OX_VALUE_TYPE_COUNTER_SAMPLE,
  TriggerSample = OX_VALUE_TYPE_TRIGGER_SAMPLE,
  TreeChange = OX_VALUE_TYPE_TREE_CHANGE,
  AsyncReply = OX_VALUE_TYPE_ASYNC_REPLY,
  SweeperWave = OX_VALUE_TYPE_SWEEPER_WAVE,
  SpectrumWave = OX_VALUE_TYPE_SPECTRUM_WAVE,
  AdvisorWave = OX_VALUE_TYPE_ADVISOR_WAVE,
  VectorData = OX_VALUE_TYPE_VECTOR_DATA,
  ImpedanceSample = OX_VALUE_TYPE_IMPEDANCE_SAMPLE,
  TrqWaveformVector = OX_VALUE_TYPE_TRQ_WAVEFORM_VECTOR,
  TrqResultLoggerVector = OX_VALUE_TYPE_TRQ_RESULT_LOGGER_VECTOR,
  TrqScopeVector = OX_VALUE_TYPE_TRQ_SCOPE_VECTOR,
  TrqDemodulatorVector = OX_VALUE_TYPE_TRQ_DEMOD_VECTOR,
};

constexpr uint32_t toWord(NodeValueType type) noexcept { return static_cast<uint32_t>(type); }

// The fixed numbers of the wire and of stored files; a change here breaks peers.
static_assert(toWord(NodeValueType::DoubleUntimed) == 1 && toWord(NodeValueType::PwaWave) == 8 &&
              toWord(NodeValueType::TreeChangeUntimed) == 16 && toWord(NodeValueType::Double) == 32 &&
              toWord(NodeValueType::ScopeWaveLevel5) == 36 && toWord(NodeValueType::ByteArray) == 38 &&
              toWord(NodeValueType::CounterSample) == 46 && toWord(NodeValueType::AsyncReply) == 50 &&
              toWord(NodeValueType::SweeperWave) == 64 && toWord(NodeValueType::VectorData) == 67 &&
              toWord(NodeValueType::TrqDemodulatorVector) == 72);

}  // namespace orvex
