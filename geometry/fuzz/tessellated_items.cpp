// Meshes arbitrary bytes as a small IFC file holding one face set, one faceted B-rep and one CSG
// solid: the byte readers, the decoded fallbacks and the face triangulation must neither crash
// nor emit an index past the vertices.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/decoder/entity_decoder.h"
#include "geometry/processors/brep/csg_solid.h"
#include "geometry/processors/brep/faceted_brep.h"
#include "geometry/processors/brep/surface_model.h"
#include "geometry/processors/tessellated/face_set_readers.h"
#include "geometry/processors/tessellated/polygonal_face_set.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"

using namespace brisel;

namespace {

void check(const geometry::GeometryResult<geometry::Mesh>& m) {
    if (!m) return;
    for (std::uint32_t i : m->indices)
        if (i >= m->vertex_count()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)geometry::read_point_list_fast(input);
    (void)geometry::read_coord_index_fast(input);
    (void)geometry::read_first_listed_point(input);
    const std::string text = "ISO-10303-21;\nDATA;\n" + std::string(input) + "\nENDSEC;\n";
    core::EntityDecoder dec{std::string_view(text)};
    const core::ProcessorRegistry registry;
    geometry::csg::CsgFailureList failures;
    for (std::uint32_t id = 1; id <= 8; ++id) {
        auto e = dec.decode_by_id(id);
        if (!e) continue;
        const core::IfcType t = e->ifc_type;
        if (t == core::IfcType::IfcTriangulatedFaceSet) check(geometry::process_triangulated_face_set(*e, dec));
        if (t == core::IfcType::IfcPolygonalFaceSet) check(geometry::process_polygonal_face_set(*e, dec));
        if (t == core::IfcType::IfcFacetedBrep) check(geometry::process_faceted_brep(*e, dec));
        if (t == core::IfcType::IfcShellBasedSurfaceModel)
            check(geometry::process_shell_based_surface_model(*e, dec, geometry::DetailLevel::Medium));
        if (t == core::IfcType::IfcCsgSolid)
            check(geometry::process_csg_solid(*e, dec, geometry::DetailLevel::Lowest, failures));
    }
    return 0;
}
