// libFuzzer target: the entity grammar and token conversion on arbitrary record bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/decoder/attribute_value.h"
#include "core/parser/tokenizer.h"
#include "core/step_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = brisel::core::parse_entity(bytes);
    if (parsed) {
        for (const auto& t : parsed->attributes) (void)brisel::core::AttributeValue::from_token(t);
    } else {
        // The failure text stays bounded however long the record is.
        if (parsed.error().to_string().size() > 2048) __builtin_trap();
    }
    (void)brisel::core::decode_step_string(bytes);
    return 0;
}
