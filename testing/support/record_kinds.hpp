#pragma once
// One distinctive record of every sample kind a node holds, for the tests of
// the writers (CSV, HDF5, MAT, text files, module events) that check each
// kind through a table. Every field holds a value of its own, unlike its
// neighbours and unlike the default, and the time stamps differ from kind
// to kind, so that a writer that drops, swaps, truncates or mixes up a
// field shows in its output. Extreme values (all bits set, NaN) sit where a
// sign or width error would change them.

#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

#include <cstdint>
#include <limits>
#include <string>

namespace orvex::testing {

template <class T>
T distinctiveRecord();

template <>
inline CoreDouble distinctiveRecord<CoreDouble>() {
  return CoreDouble(1, 0.1234567);
}

template <>
inline CoreImpedanceSample distinctiveRecord<CoreImpedanceSample>() {
  CoreImpedanceSample z;
  z.timestamp = 2;
  z.realZ = 1;
  z.imagZ = -1;
  z.frequency = 1000.123456789;
  z.phase = 0.5;
  z.flags = 3;
  z.trigger = 4;
  z.param0 = 5;
  z.param1 = 6;
  z.drive = 7;
  z.bias = 8;
  return z;
}

template <>
inline CoreAsyncReply distinctiveRecord<CoreAsyncReply>() {
  CoreAsyncReply reply;
  reply.timestamp = 3;
  reply.sampleTimestamp = 4;
  reply.command = 65535;
  reply.resultCode = 0xFFFFFFFFu;
  reply.tag = 9;
  return reply;
}

template <>
inline CoreCounterSample distinctiveRecord<CoreCounterSample>() {
  CoreCounterSample counter;
  counter.timestamp = 5;
  counter.counter = -1;
  counter.trigger = 1;
  return counter;
}

template <>
inline CoreComplex distinctiveRecord<CoreComplex>() {
  CoreComplex complex;
  complex.timestamp = 6;
  complex.real = 1.5;
  complex.imag = -0.25;
  return complex;
}

template <>
inline CoreInteger distinctiveRecord<CoreInteger>() {
  CoreInteger integer(-42);
  integer.timestamp = 7;
  return integer;
}

template <>
inline CoreTreeChange distinctiveRecord<CoreTreeChange>() {
  return CoreTreeChange{8, 1, "/dev8/new"};
}

template <>
inline CoreAuxInSample distinctiveRecord<CoreAuxInSample>() {
  CoreAuxInSample aux;
  aux.timestamp = 9;
  aux.ch0 = 0.5;
  aux.ch1 = std::numeric_limits<double>::quiet_NaN();
  return aux;
}

template <>
inline CoreDioSample distinctiveRecord<CoreDioSample>() {
  CoreDioSample dio;
  dio.timestamp = 10;
  dio.bits = 0xFFFFFFFFu;
  return dio;
}

template <>
inline CoreString distinctiveRecord<CoreString>() {
  return CoreString{11, "text"};
}

template <>
inline std::string distinctiveRecord<std::string>() {
  return "bytes";
}

template <>
inline CoreTriggerSample distinctiveRecord<CoreTriggerSample>() {
  CoreTriggerSample trigger;
  trigger.timestamp = 12;
  trigger.sampleTick = 13;
  trigger.trigger = 14;
  trigger.missedTriggers = 15;
  trigger.awgTrigger = 16;
  trigger.dio = 17;
  trigger.sequenceIndex = 18;
  return trigger;
}

template <>
inline CoreDemodSample distinctiveRecord<CoreDemodSample>() {
  CoreDemodSample demod;
  demod.timestamp = 19;
  demod.x = 0.125;
  demod.y = -2.5e-7;
  demod.frequency = 1234567.890123;
  demod.phase = -3.0;
  demod.dio = 0x80000021u;
  demod.trigger = 20;
  demod.auxIn0 = 21.5;
  demod.auxIn1 = -22;
  return demod;
}

}  // namespace orvex::testing
