/*
 * Turns a polygonal face set record into one flat-shaded mesh. The shared points are read first;
 * then each face's loops become lists of 1-based point numbers, through PnIndex when one is given,
 * and the face is cut into triangles turned to its own Newell normal. A face is scanned from the
 * record text where its form is plain enough and decoded otherwise, and both ways must keep and
 * count the same numbers. Faces without usable points are tallied and passed over, while one that
 * cannot be read fails the set. Triangles of all faces are gathered before the mesh is built,
 * since a closed set may first be turned outward as a whole.
 */
#include "geometry/processors/tessellated/polygonal_face_set.h"

#include <cmath>
#include <string>

#include "core/util/float_cast.h"
#include "geometry/processors/tessellated/mesh_build.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {
namespace {

// The integer form is tried first, so a whole number need not pass through a double; a real such
// as 3.9 gives 3.
std::optional<std::int64_t> loop_number(const core::AttributeValue& v) {
    if (auto i = v.as_integer()) return *i;
    if (auto r = v.as_real()) return core::saturating_cast<std::int64_t>(*r);
    return std::nullopt;
}

// Tests the last float of the point: with 12 floats, number 4 gives 11 and is inside, 5 gives 14
// and is not. The 64-bit product cannot wrap for any 32-bit number.
bool point_inside(std::span<const float> positions, std::uint32_t number) {
    return number != 0 && 3 * (static_cast<std::uint64_t>(number) - 1) + 2 < positions.size();
}

// Unchecked: number must have passed point_inside, which also rules out 0.
float coord(std::span<const float> positions, std::uint32_t number, int axis) {
    return positions[3 * (static_cast<std::size_t>(number) - 1) + static_cast<std::size_t>(axis)];
}

// Newell normal over the outer loop (differences and sums in f32), or none when a number is
// outside the point list.
std::optional<std::array<double, 3>> newell_normal(std::span<const float> positions,
                                                   const std::vector<std::uint32_t>& loop) {
    // Left unnormalised: for a flat loop the length is twice the area. The unit square (0,0),
    // (1,0), (1,1), (0,1) at z = 0 gives (0, 0, 2).
    std::array<double, 3> n{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const std::uint32_t a = loop[i], b = loop[(i + 1) % loop.size()];
        if (!point_inside(positions, a) || !point_inside(positions, b)) return std::nullopt;
        const float xa = coord(positions, a, 0), ya = coord(positions, a, 1), za = coord(positions, a, 2);
        const float xb = coord(positions, b, 0), yb = coord(positions, b, 1), zb = coord(positions, b, 2);
        n[0] += static_cast<double>(ya - yb) * static_cast<double>(za + zb);
        n[1] += static_cast<double>(za - zb) * static_cast<double>(xa + xb);
        n[2] += static_cast<double>(xa - xb) * static_cast<double>(ya + yb);
    }
    return n;
}

// Faces of 5 or more numbers, or with holes: ear clipping in the plane of the largest normal
// component, falling back to a fan over the outer loop.
void triangulate_general_face(const std::array<double, 3>& n, std::span<const float> positions,
                              const std::vector<std::uint32_t>& outer,
                              const std::vector<std::vector<std::uint32_t>>& inner, std::vector<std::uint32_t>& out) {
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    int u = 0, v = 1;
    // Drops the axis the normal leans on most, so the projected face keeps the most area. (0, 0,
    // 2) keeps x and y; (0, -3, 1) keeps x and z. Ties favour z, then y.
    if (az >= ax && az >= ay) {
        u = 0, v = 1;
    } else if (ay >= ax) {
        u = 0, v = 2;
    } else {
        u = 1, v = 2;
    }
    std::vector<double> coords;
    std::vector<std::uint32_t> numbers;
    std::vector<std::size_t> hole_starts;
    const auto add_loop = [&](const std::vector<std::uint32_t>& loop) {
        for (const std::uint32_t k : loop) {
            if (!point_inside(positions, k)) return false;
            coords.push_back(static_cast<double>(coord(positions, k, u)));
            coords.push_back(static_cast<double>(coord(positions, k, v)));
            numbers.push_back(k);
        }
        return true;
    };
    if (!add_loop(outer)) return;
    for (const auto& loop : inner) {
        // Starts count points, not coordinates: an outer loop of 4 and a hole of 3 give
        // hole_starts {4}, 7 numbers and 14 coords.
        hole_starts.push_back(numbers.size());
        if (!add_loop(loop)) return;
    }
    if (numbers.size() < 3) return;
    const auto tri = triangulate_flat(coords, hole_starts, 2);
    if (tri) {
        const std::size_t count = numbers.size();
        for (std::size_t t = 0; t + 3 <= tri->size(); t += 3) {
            const std::uint64_t i = (*tri)[t], j = (*tri)[t + 1], k = (*tri)[t + 2];
            if (i >= count || j >= count || k >= count) continue;
            // numbers turns positions in the projected list back into point numbers. Projection
            // can mirror a face, so the winding is taken from n and not from the triangulation.
            push_oriented_triangle(n, positions, out, numbers[i], numbers[j], numbers[k]);
        }
        return;
    }
    // Five corners give (0,1,2), (0,2,3), (0,3,4); holes play no part here.
    for (std::size_t j = 1; j + 1 < outer.size(); ++j)
        push_oriented_triangle(n, positions, out, outer[0], outer[j], outer[j + 1]);
}

// What the faces of one set left out, for the set's note.
struct FaceSkips {
    std::uint64_t numbers = 0;        // loop items that are no usable point number
    std::uint64_t short_faces = 0;    // outer loop of fewer than 3 usable numbers
    std::uint64_t outside_faces = 0;  // a number beyond the last point
};

// The loop of an IfcIndexedPolygonalFace read from its bytes, as collect_loop_indices reads the
// decoded one, when the record is nothing but "TYPE((n,n,...))" with plain integers of at most
// nine digits; false (and `outer` and `dropped` untouched) for anything else, which the decoder
// then reads. A face set of a million faces is thereby read without decoding each face.
bool read_plain_face(core::EntityDecoder& decoder, std::uint32_t id,
                     const std::optional<std::vector<std::uint32_t>>& map, std::vector<std::uint32_t>& outer,
                     std::uint64_t& dropped) {
    const auto span = decoder.span_of(id);
    // The type with voids is refused because its holes are in a second list that only the decoded
    // path reads.
    if (!span || decoder.type_of(id) != core::IfcType::IfcIndexedPolygonalFace) return false;
    const std::string_view r = decoder.content().substr(span->start, span->end - span->start);
    std::size_t i = r.find('(');
    const auto blanks = [&] {
        while (i < r.size() && (r[i] == ' ' || r[i] == '\t' || r[i] == '\r' || r[i] == '\n')) ++i;
    };
    if (i == std::string_view::npos) return false;
    ++i;
    blanks();
    if (i >= r.size() || r[i] != '(') return false;
    ++i;
    const std::size_t kept = outer.size();
    // Added to dropped only once the whole record is accepted; otherwise the decoded read would
    // count the same numbers again.
    std::uint64_t bad = 0;
    for (;;) {
        blanks();
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // May take a tenth digit, which the test below rejects. Nine digits reach at most
        // 999999999, so an accepted value fits 32 bits.
        while (i < r.size() && r[i] >= '0' && r[i] <= '9' && digits <= 9) {
            value = value * 10 + static_cast<std::uint32_t>(r[i] - '0');
            ++i, ++digits;
        }
        if (digits == 0 || digits > 9) break;
        // Values look up the map 1-based: with map {7, 9}, 2 becomes 9 and 3 is counted as bad, as
        // is 0 with or without a map.
        if (value < 1) ++bad;
        else if (!map) outer.push_back(value);
        else if (value - 1 < map->size() && (*map)[value - 1] != 0) outer.push_back((*map)[value - 1]);
        else ++bad;
        blanks();
        if (i < r.size() && r[i] == ',') {
            ++i;
            continue;
        }
        if (i >= r.size() || r[i] != ')') break;
        ++i;
        blanks();
        // A comma here would mean a further attribute. That, or anything after the closing pair
        // but a semicolon and blanks, is refused, so no content is silently ignored.
        if (i >= r.size() || r[i] != ')') break;
        ++i;
        blanks();
        if (i < r.size() && r[i] == ';') ++i;
        blanks();
        if (i != r.size()) break;
        dropped += bad;
        return true;
    }
    // Takes back the numbers pushed before the form was refused.
    outer.resize(kept);
    return false;
}

// outer is a buffer the caller lends from face to face; its old content is cleared. An error,
// which ends the whole set, means a reference or record that cannot be read. Too few numbers or
// one outside the list only adds to skips and returns success without triangles.
GeometryResult<void> mesh_face(const core::AttributeValue& ref, core::EntityDecoder& decoder,
                               std::span<const float> positions, const std::optional<std::vector<std::uint32_t>>& map,
                               std::vector<std::uint32_t>& out, FaceSkips& skips, std::vector<std::uint32_t>& outer) {
    const auto id = ref.as_entity_ref();
    if (!id) return geometry_fail("Expected entity reference for face");
    outer.clear();
    std::vector<std::vector<std::uint32_t>> inner;
    if (!read_plain_face(decoder, *id, map, outer, skips.numbers)) {
        auto face = decoder.decode_by_id(*id);
        if (!face) return tl::unexpected<GeometryError>(GeometryError(face.error()));
        if (face->attribute_count() == 0) return geometry_fail("IndexedPolygonalFace missing CoordIndex");
        const auto* outer_items = face->get(0)->as_list();
        if (!outer_items) return geometry_fail("Expected coord index list");
        outer = collect_loop_indices(*outer_items, map, &skips.numbers);
        if (outer.size() < 3) {
            ++skips.short_faces;
            return {};
        }
        if (face->ifc_type == core::IfcType::IfcIndexedPolygonalFaceWithVoids && face->attribute_count() >= 2) {
            if (const auto* loops = face->get(1)->as_list()) {
                for (const auto& loop_value : *loops) {
                    const auto* items = loop_value.as_list();
                    if (!items) continue;
                    auto loop = collect_loop_indices(*items, map, &skips.numbers);
                    if (loop.size() >= 3) inner.push_back(std::move(loop));
                }
            }
        }
    }
    // Serves the byte path; the decoded one has already returned for a short loop, before reading
    // any holes.
    if (outer.size() < 3) {
        ++skips.short_faces;
        return {};
    }
    // A value also proves that every outer number is inside the list, since the Newell loop visits
    // each one.
    const auto n = newell_normal(positions, outer);
    const auto inside = [&](const std::vector<std::uint32_t>& loop) {
        for (const std::uint32_t k : loop)
            if (!point_inside(positions, k)) return false;
        return true;
    };
    bool all_inside = n.has_value();
    for (const auto& loop : inner) all_inside = all_inside && inside(loop);
    // A face counted here yields no triangles: either n is none, or triangulate_general_face stops
    // at the bad hole. The caller relies on this when it compares skips with the number of faces.
    if (!all_inside) ++skips.outside_faces;
    if (!n) return {};
    if (inner.empty() && outer.size() == 3) {
        push_oriented_triangle(*n, positions, out, outer[0], outer[1], outer[2]);
    } else if (inner.empty() && outer.size() == 4) {
        // Quads are cut along the diagonal from corner 0 to corner 2, each half turned to the
        // normal of the whole face.
        push_oriented_triangle(*n, positions, out, outer[0], outer[1], outer[2]);
        push_oriented_triangle(*n, positions, out, outer[0], outer[2], outer[3]);
    } else {
        triangulate_general_face(*n, positions, outer, inner, out);
    }
    return {};
}

// "2 of 6 faces skipped: 1 with fewer than 3 usable indices, 1 with an index beyond the last
// point; 3 indices passed over or truncated (...)"; empty when nothing was left out.
std::string describe_skips(const FaceSkips& s, std::size_t faces) {
    std::string out;
    // A short face returns before the outside test, so no face is in both counts.
    const std::uint64_t skipped = s.short_faces + s.outside_faces;
    if (skipped != 0) {
        out = std::to_string(skipped) + " of " + std::to_string(faces) + " faces skipped:";
        if (s.short_faces) out += " " + std::to_string(s.short_faces) + " with fewer than 3 usable indices";
        if (s.short_faces && s.outside_faces) out += ",";
        if (s.outside_faces) out += " " + std::to_string(s.outside_faces) + " with an index beyond the last point";
    }
    if (s.numbers != 0) {
        if (!out.empty()) out += "; ";
        out += std::to_string(s.numbers) +
               " indices passed over or truncated (not a positive integer, or not in PnIndex)";
    }
    return out;
}

}  // namespace

// With no map, (3, 2.7, 0, -5) gives {3, 2} and adds 3 to dropped: one for the truncated 2.7, one
// each for 0 and -5. dropped may be null, and is added to rather than set, so one counter serves a
// whole set.
std::vector<std::uint32_t> collect_loop_indices(std::span<const core::AttributeValue> items,
                                                const std::optional<std::vector<std::uint32_t>>& map,
                                                std::uint64_t* dropped) {
    std::vector<std::uint32_t> out;
    out.reserve(items.size());
    std::uint64_t bad = 0;
    for (const auto& item : items) {
        const auto value = loop_number(item);
        const bool integer = item.as_integer().has_value();
        if (!integer) ++bad;  // a real is truncated, anything else passed over
        if (!value || *value < 1) {
            if (integer) ++bad;
            continue;
        }
        if (!map) {
            out.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)));
        } else if (static_cast<std::uint64_t>(*value - 1) < map->size() &&
                   (*map)[static_cast<std::size_t>(*value - 1)] != 0) {
            out.push_back((*map)[static_cast<std::size_t>(*value - 1)]);
        } else {
            ++bad;
        }
    }
    if (dropped) *dropped += bad;
    return out;
}

std::vector<std::uint32_t> collect_pn_index(std::span<const core::AttributeValue> items) {
    std::vector<std::uint32_t> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        const auto value = loop_number(item);
        if (value && *value > 0) out.push_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value)));
    }
    return out;
}

GeometryResult<Mesh> process_polygonal_face_set(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                const Vec3* origin) {
    if (item.attribute_count() == 0) return geometry_fail("PolygonalFaceSet missing Coordinates");
    const auto coords = item.get(0)->as_entity_ref();
    if (!coords) return geometry_fail("Expected entity reference for Coordinates");
    auto points = read_face_set_points(*coords, decoder, origin);
    if (!points) return tl::unexpected(points.error());
    const std::vector<float>& positions = *points;
    if (positions.empty()) return Mesh{};

    if (item.attribute_count() <= 2) return geometry_fail("PolygonalFaceSet missing Faces");
    const auto* faces = item.get(2)->as_list();
    if (!faces) return geometry_fail("Expected faces list");
    // None means loop numbers name points directly; a list, even an empty one, sends every number
    // through it.
    std::optional<std::vector<std::uint32_t>> map;
    if (item.attribute_count() > 3) {
        if (item.omits(3)) {
            // A long PnIndex left out of a lean decode.
            auto full = decoder.decode_full(item);
            if (!full) return tl::unexpected(GeometryError(full.error()));
            if (const auto* pn = full->get(3)->as_list()) map = collect_pn_index(*pn);
        } else if (const auto* pn = item.get(3)->as_list()) {
            map = collect_pn_index(*pn);
        }
    }

    std::vector<std::uint32_t> triangles;
    triangles.reserve(6 * faces->size());
    FaceSkips skips;
    std::vector<std::uint32_t> outer;
    for (const auto& face : *faces) {
        auto r = mesh_face(face, decoder, positions, map, triangles, skips, outer);
        if (!r) return tl::unexpected(r.error());
    }
    if (const std::string why = describe_skips(skips, faces->size()); !why.empty()) {
        const std::string name = std::string(item.ifc_type.name()) + " #" + std::to_string(item.id);
        // Some faces skipped leaves a partial mesh and a note; all skipped is an error, since no
        // triangle is left. An empty face list has no skips and does not get here.
        if (skips.short_faces + skips.outside_faces == faces->size())
            return geometry_fail(std::string(item.ifc_type.name()) + " " + RecordRef{item.id} +
                                 ": every face has invalid indices (" + why + ")");
        decoder.note(kDroppedTrianglesReason, name + ": " + why);
    }
    const auto* closed = item.get(1)->as_enum();
    // Must come before build_flat_mesh, which computes normals from corner order; a later flip
    // would leave them facing inward. Sets not marked closed keep the orientation of their faces.
    if (closed && *closed == "T") ensure_outward_winding(positions, triangles);
    Mesh mesh = build_flat_mesh(positions, triangles);
    if (origin) mesh.origin_shift_applied = true;
    return mesh;
}

}  // namespace brisel::geometry
