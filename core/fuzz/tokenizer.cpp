// libFuzzer target: the entity grammar and token conversion on arbitrary record bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/decoder/attribute_value.h"
#include "core/parser/tokenizer.h"
#include "core/step_encoding.h"

namespace {

// No real that the grammar accepts is infinite (one beyond the double range fails the record).
void check_finite(const brisel::core::Token& t) {
    if (t.kind == brisel::core::TokenKind::Real && !std::isfinite(t.real)) __builtin_trap();
    for (const auto& item : t.items) check_finite(item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = brisel::core::parse_entity(bytes);
    if (parsed) {
        for (const auto& t : parsed->attributes) {
            check_finite(t);
            (void)brisel::core::AttributeValue::from_token(t);
        }
    } else {
        // The failure text stays bounded however long the record is.
        if (parsed.error().to_string().size() > 2048) __builtin_trap();
    }
    (void)brisel::core::decode_step_string(bytes);
    return 0;
}
