#pragma once
// IfcFacetedBrep: the planar faces of the Outer shell, read from the record bytes and
// triangulated (on the thread pool for large shells), merged into one mesh without normals.
#include <cstddef>

#include "geometry/processors/processor.h"

namespace brisel::geometry {

// Shells with at least this many usable faces are triangulated in parallel.
inline constexpr std::size_t kParallelFaceThreshold = 64;

GeometryResult<Mesh> process_faceted_brep(const core::DecodedEntity& item, core::EntityDecoder& decoder);

// As process_faceted_brep, with `origin` (file length units) subtracted from every point in f64
// before rounding; the result is marked origin_shift_applied.
GeometryResult<Mesh> process_faceted_brep_with_origin(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                      const Vec3& origin);

// The router's far-coordinate entry: the offset is already in the file's length units.
inline GeometryResult<Mesh> process_faceted_brep_shifted(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                         const core::ProcessorRegistry&, const Vec3& offset) {
    return process_faceted_brep_with_origin(item, decoder, offset);
}

class FacetedBrepProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel) const override {
        return process_faceted_brep(item, decoder);
    }
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcFacetedBrep}; }
};

// The face loop of both entry points with the triangulation path chosen by the caller (tests and
// benchmarks); every path gives the same bytes. Automatic goes parallel from the threshold on.
enum class FacePath { Automatic, Serial, Parallel };
GeometryResult<Mesh> mesh_faceted_brep(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                       const Vec3& origin, FacePath path);

}  // namespace brisel::geometry
