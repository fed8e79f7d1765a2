#pragma once
// Values of the numeric literals of the sequencer language. Integers keep
// their exact value up to 64 bits (the evaluator compares constants beyond
// 32 bits); what does not fit is reported by the caller as out of range.

#include <optional>

namespace orvex::awg {

// `digits` in the given base (2, 10 or 16), without prefix; no value when the
// number needs more than 64 bits.
std::optional<double> integerLiteralValue(const char* digits, int base);

// A decimal floating literal read independently of the process's locale; no
// value when it lies beyond the range of a double. Values too small for a
// double become zero, as in C.
std::optional<double> floatingLiteralValue(const char* text);

}  // namespace orvex::awg
