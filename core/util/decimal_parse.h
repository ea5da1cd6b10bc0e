#pragma once
// Decimal text to double through fast_float: longest numeric prefix, nearest (ties to even),
// overflow to infinity. fast_float follows from_chars and refuses a leading '+', which STEP
// writers do emit, so this wrapper accepts it.

#include <cstddef>

namespace brisel::core {

// Parses the longest number at [first, last): optional sign, digits with optional fraction (at
// least one digit in all; "1." and ".5" count), optional exponent, or inf/infinity/nan in any
// case. Returns the number of bytes taken, 0 when there is no number (out is then untouched).
std::size_t parse_decimal_prefix(const char* first, const char* last, double& out);

}  // namespace brisel::core
