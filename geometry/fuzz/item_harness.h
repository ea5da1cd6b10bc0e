#pragma once
// Shared driver of the item fuzz targets: the input is the text of a DATA section; every record
// of the chosen types among the first ids is meshed through the router at every detail level.
// A mesh must never carry a position that is NaN or infinite, an index past its vertices, or a
// partial triangle.
//
// Run from the fuzz build, seeded with the hand-written records in fuzz/corpus/<target>:
//   fuzz_alignment_items -dict=geometry/fuzz/ifc_records.dict -timeout=10 -rss_limit_mb=2048 \
//       NEW_CORPUS_DIR geometry/fuzz/corpus/alignment_items
// (fuzz_numeric_skeletons wants -max_len=1024 -len_control=0: one input byte per number.)

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/decoder/entity_decoder.h"
#include "geometry/mesh.h"
#include "geometry/router/router.h"
#include "geometry/router/item_dispatch.h"

namespace brisel::geometry::fuzz {

inline void check_mesh(const Mesh& m) {
    if (m.positions.size() % 3 != 0 || m.indices.size() % 3 != 0) std::abort();
    if (!m.normals.empty() && m.normals.size() != m.positions.size()) std::abort();
    for (float p : m.positions)
        if (!std::isfinite(p)) std::abort();
    for (double o : m.origin)
        if (!std::isfinite(o)) std::abort();
    for (std::uint32_t i : m.indices)
        if (i >= m.vertex_count()) std::abort();
}

inline void run_items(const std::uint8_t* data, std::size_t size, std::initializer_list<core::IfcType> types) {
    // Bounded input keeps each run quick; what matters is the shape of the records, not bulk.
    if (size > 65536) return;
    const std::string text = "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" +
                             std::string(reinterpret_cast<const char*>(data), size) + "\nENDSEC;\nEND-ISO-10303-21;\n";
    core::EntityDecoder dec{std::string_view(text)};
    for (int level : {0, 2, 4}) {
        GeometryRouter router = GeometryRouter::with_scale_and_detail(1.0, static_cast<DetailLevel>(level));
        for (std::uint32_t id = 1; id <= 20; ++id) {
            auto e = dec.decode_by_id(id);
            if (!e) continue;
            bool wanted = false;
            for (core::IfcType t : types) wanted = wanted || e->ifc_type == t;
            if (!wanted) continue;
            auto m = process_item(router, *e, dec);
            if (m) check_mesh(*m);
        }
    }
}

}  // namespace brisel::geometry::fuzz
