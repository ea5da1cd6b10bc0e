// libFuzzer target: a whole file through the decoder: every indexed record by id, reference
// lists, the raw readers, unit scales, the quick bounds scan and the input checks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/decoder/entity_decoder.h"
#include "core/model_bounds.h"
#include "core/parser/input_check.h"
#include "core/parser/scanner.h"
#include "core/units.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brisel::core;
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    EntityDecoder dec(content);
    EntityScanner scanner(content);
    int n = 0;
    while (auto e = scanner.next_entity()) {
        if (++n > 2000) break;
        auto r = dec.decode_by_id(e->id);
        if (r) {
            for (std::size_t i = 0; i < r->attribute_count(); ++i) {
                (void)dec.decode_ref_list(*r->get(i));
                (void)dec.decode_optional_by_id(*r->get(i));
                (void)r->as_float(i);
            }
        }
        (void)dec.decode_at_uncached(e->start, e->end);
        // The raw point reader never hands out infinity or NaN.
        if (auto p = dec.raw_point3(e->id))
            for (double v : *p)
                if (!std::isfinite(v)) __builtin_trap();
        (void)dec.raw_ref_list(e->id);
        (void)dec.raw_face_bound(e->id);
        (void)dec.raw_point_list_cached(e->id);
    }
    (void)scanner.stop_reason();
    (void)describe_non_ifc_input(content);
    (void)dec.index()->duplicate_ids();
    (void)dec.length_unit_scale();
    (void)dec.plane_angle_to_radians();
    (void)scan_model_bounds(content);
    // Spans that a caller might pass wrongly.
    (void)dec.decode_at(size / 2, size + 1);
    (void)dec.decode_at(size, size / 2);
    return 0;
}
