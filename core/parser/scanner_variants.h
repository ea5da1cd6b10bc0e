#pragma once
// The record scanner's instruction-set variants behind EntityScanner::next_entity, exposed so
// tests can hold every variant to the same results on any machine.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/parser/scanner.h"

namespace brisel::core::scan_variants {

// Portable variant (SSE2 where available, plain bytes otherwise).
std::optional<ScannedEntity> next_portable(std::string_view content, std::uint64_t& position, ScanTally& tally);
// True when this build and processor can run the AVX2 variant.
bool has_avx2();
// AVX2 variant; call only when has_avx2().
std::optional<ScannedEntity> next_avx2(std::string_view content, std::uint64_t& position, ScanTally& tally);

}  // namespace brisel::core::scan_variants
