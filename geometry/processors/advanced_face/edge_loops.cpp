#include "geometry/processors/advanced_face/edge_loops.h"

namespace brisel::geometry {

bool enum_is_true(std::string_view text) { return text == "TRUE" || text == "T"; }

bool read_logical_flag(const core::DecodedEntity& entity, std::size_t index) {
    const core::AttributeValue* v = entity.get(index);
    if (v == nullptr || !v->is_enum()) return true;
    return enum_is_true(*v->as_enum());
}

std::vector<Vec3> face_boundary_points(const core::DecodedEntity&, core::EntityDecoder&, DetailLevel) { return {}; }

std::vector<Vec3> edge_loop_points(const core::DecodedEntity&, core::EntityDecoder&, DetailLevel) { return {}; }

std::vector<Vec3> sample_curve_points(const core::DecodedEntity&, core::EntityDecoder&, DetailLevel) { return {}; }

}  // namespace brisel::geometry
