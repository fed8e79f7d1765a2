/*
 * Turns literal text into doubles, the integer path building the number digit by digit in 64 bits
 * and the floating path leaving the work to the C library; both answer with no value on overflow.
 */
#include "oxAWG/oxAWGCompilerLib/NumericLiteral.hpp"

#include <locale.h>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace orvex::awg {

std::optional<double> integerLiteralValue(const char* digits, int base) {
  uint64_t value = 0;
  const uint64_t limit = UINT64_MAX / static_cast<uint64_t>(base);
  for (const char* p = digits; *p; ++p) {
    const char c = *p;
    uint64_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      break;
    }
    // Both checks come before the step they guard, since unsigned arithmetic would wrap: in base
    // 10, 18446744073709551615 passes and 18446744073709551616 fails at its last digit.
    if (value > limit) return std::nullopt;
    value *= static_cast<uint64_t>(base);
    if (value > UINT64_MAX - digit) return std::nullopt;
    value += digit;
  }
  return static_cast<double>(value);
}

std::optional<double> floatingLiteralValue(const char* text) {
  // A client may have switched the process to a locale with a decimal comma.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  errno = 0;
  const double value = cLocale ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
  // ERANGE alone does not decide, because C libraries may also set it on underflow.
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

}  // namespace orvex::awg
