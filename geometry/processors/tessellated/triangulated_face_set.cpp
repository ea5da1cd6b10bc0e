/*
 * Reads a triangulated face set in three stages: points from the referenced list, triangle indices
 * from the record itself, then a check of one against the other before the triangles are oriented
 * and expanded into a mesh. process_triangulated_face_set drives parse_triangulated_face_set,
 * which calls read_face_set_points first; that call also builds the decoder's index, on which the
 * later span lookup relies. Raw record bytes are preferred and decoded attributes are the
 * fallback. Failures travel up as unexpected values, while partial losses are only noted on the
 * decoder.
 */
#include "geometry/processors/tessellated/triangulated_face_set.h"

#include "geometry/processors/tessellated/face_set_readers.h"
#include "geometry/processors/tessellated/mesh_build.h"

namespace brisel::geometry {
namespace {

// The end of a span is exclusive: one from 100 to 140 gives 40 bytes.
std::string_view record_bytes(core::EntityDecoder& decoder, const core::EntitySpan& span) {
    return decoder.content().substr(span.start, span.end - span.start);
}

}  // namespace

GeometryResult<std::vector<float>> read_face_set_points(std::uint32_t id, core::EntityDecoder& decoder,
                                                        const Vec3* origin) {
    decoder.build_index();
    // Decoding is the fallback for an id without a span only; whatever the fast reader returns for
    // an indexed record, an error included, is final.
    if (const auto span = decoder.span_of(id))
        return origin ? read_point_list_fast(record_bytes(decoder, *span), *origin)
                      : read_point_list_fast(record_bytes(decoder, *span));
    auto entity = decoder.decode_by_id(id);
    if (!entity) return tl::unexpected<GeometryError>(GeometryError(entity.error()));
    // An absent origin becomes zero here, and subtracting zero leaves each point where it is.
    return read_point_list_decoded(*entity, origin ? *origin : Vec3{0, 0, 0});
}

GeometryResult<ParsedFaceSet> parse_triangulated_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                          const Vec3* origin) {
    // Attribute 0 is dereferenced below without a null test, so an empty record has to leave here.
    if (item.attribute_count() == 0) return geometry_fail("TriangulatedFaceSet missing Coordinates");
    const auto coords = item.get(0)->as_entity_ref();
    if (!coords) return geometry_fail("Expected entity reference for Coordinates");
    ParsedFaceSet out;
    auto points = read_face_set_points(*coords, decoder, origin);
    if (!points) return tl::unexpected(points.error());
    out.positions = std::move(*points);

    // The indices are attribute 3, so four attributes are needed; this also covers the unchecked
    // read of attribute 2 further down.
    if (item.attribute_count() <= 3) return geometry_fail("TriangulatedFaceSet missing CoordIndex");
    std::optional<CoordIndex> index;
    if (const auto span = decoder.span_of(item.id)) index = read_coord_index_fast(record_bytes(decoder, *span));
    if (!index) {
        // A lean decode left a long CoordIndex out: the bytes could not be read after all.
        std::optional<core::DecodedEntity> full;
        // full is declared outside this block because list points into the entity it was read
        // from, which must live until the indices are flattened.
        if (item.omits(3)) {
            auto whole = decoder.decode_full(item);
            if (!whole) return tl::unexpected(GeometryError(whole.error()));
            full = std::move(*whole);
        }
        const auto* list = (full ? *full : item).get(3)->as_list();
        if (!list) return geometry_fail("Expected face index list");
        index = flatten_coord_index(*list);
    }
    const auto name = [&] { return std::string(item.ifc_type.name()) + " #" + std::to_string(item.id); };
    if (out.positions.size() < 3) {
        // No points at all: an empty mesh, as before, but said.
        if (!index->indices.empty()) decoder.note(kNoPointsReason, name() + ": its point list holds no points");
    } else {
        // The limit is a number of points, not floats: 12 floats are 4 points, so indices 0 to 3
        // stay.
        drop_triangles_beyond(*index, out.positions.size() / 3);
        if (index->dropped_total() != 0) {
            const std::string why = describe_dropped_triangles(*index);
            // Dropped entries keep their place in the array, so its size still counts the whole
            // set: with 6 indices, two drops fail the call and one is merely noted.
            if (index->dropped_total() == index->indices.size() / 3)
                return geometry_fail(std::string(item.ifc_type.name()) + " " + RecordRef{item.id} +
                                     ": every triangle has an invalid index (" + why + ")");
            decoder.note(kDroppedTrianglesReason, name() + ": " + why);
        }
    }
    out.indices = std::move(index->indices);

    // Only an explicit F keeps the file's winding; a missing value or any other one gets the
    // outward test.
    const auto* closed = item.get(2)->as_enum();
    if (!(closed && *closed == "F")) out.winding_flipped = ensure_outward_winding(out.positions, out.indices);
    return out;
}

GeometryResult<Mesh> process_triangulated_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                   const Vec3* origin) {
    auto parsed = parse_triangulated_face_set(item, decoder, origin);
    if (!parsed) return tl::unexpected(parsed.error());
    Mesh mesh = build_flat_mesh(parsed->positions, parsed->indices);
    drop_invalid_triangles(mesh);
    // The points were already moved while being read, so this just records it.
    if (origin) mesh.origin_shift_applied = true;
    return mesh;
}

}  // namespace brisel::geometry
