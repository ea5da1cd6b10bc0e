/*
 * Lofts a solid through cross-sections placed along a directrix.
 * process_sectioned_solid_horizontal reads profiles and positions into SectionStation records and
 * sorts them by distance; loft_sections then adds sections between them where the axis bends,
 * gives each a frame and joins neighbours with walls. Where the ring structure changes, the
 * current piece is capped and a new one begins. Sections must arrive sorted, and rings must be
 * normalised before walls and caps are built, because the direction of the faces follows from the
 * direction of the rings.
 */
#include "geometry/processors/alignment/sectioned_solid.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry/profiles/profile_resolution.h"
#include "geometry/readers/entity_read.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using namespace read;

// Short or non-finite vectors give the fallback, so callers get a usable axis even when a cross
// product vanishes.
Vec3 unit_or(const Vec3& v, const Vec3& fallback) {
    const double len = std::sqrt(dot(v, v));
    return len > 1e-9 && std::isfinite(len) ? scale(v, 1.0 / len) : fallback;
}

// Twice the signed area by the shoelace sum, with the last point joined to the first: positive for
// a counter-clockwise ring, so a unit square gives 2 or -2.
double ring_area2(const Ring2& ring) {
    double s = 0.0;
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const Point2& a = ring[k];
        const Point2& b = ring[(k + 1) % ring.size()];
        s += a.x * b.y - b.x * a.y;
    }
    return s;
}

// Open ring (no repeated closing point) turning the requested way.
void normalise_ring(Ring2& ring, bool counter_clockwise) {
    // The size test leaves at least three points, so a triangle written with its closing point
    // becomes three points.
    if (ring.size() > 3 && ring.front() == ring.back()) ring.pop_back();
    if ((ring_area2(ring) > 0.0) != counter_clockwise) std::reverse(ring.begin(), ring.end());
}

// Outer rings counter-clockwise, holes clockwise, so walls built the same way face outward.
void normalise_profile(Profile2D& p) {
    normalise_ring(p.outer, true);
    for (Ring2& h : p.holes) normalise_ring(h, false);
    // Runs after the closing points are gone, so the count is of real corners. Caps and walls then
    // both work from the same set of holes.
    std::erase_if(p.holes, [](const Ring2& h) { return h.size() < 3; });
}

// Holes are paired by their place in the list, and only their number and point counts are
// compared, not their positions.
bool same_holes(const Profile2D& a, const Profile2D& b) {
    if (a.holes.size() != b.holes.size()) return false;
    for (std::size_t i = 0; i < a.holes.size(); ++i)
        if (a.holes[i].size() != b.holes[i].size()) return false;
    return true;
}

// Consecutive sections can be joined by walls: the same ring structure point for point.
bool joinable(const Profile2D& a, const Profile2D& b) {
    return !a.outer.empty() && a.outer.size() == b.outer.size() && same_holes(a, b);
}

// Pairs points by index, so both rings must have the same size; dense_sections checks that before
// calling.
Ring2 lerp_ring(const Ring2& a, const Ring2& b, double t) {
    Ring2 out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = {a[i].x * (1.0 - t) + b[i].x * t, a[i].y * (1.0 - t) + b[i].y * t};
    return out;
}

double lerp(double a, double b, double t) { return a * (1.0 - t) + b * t; }

// The profile's x runs along the frame's right and its y along its up.
Vec3 place(const StationFrame& f, const Point2& p) {
    return {f.position[0] + p.x * f.right[0] + p.y * f.up[0], f.position[1] + p.x * f.right[1] + p.y * f.up[1],
            f.position[2] + p.x * f.right[2] + p.y * f.up[2]};
}

std::vector<Vec3> place_ring(const StationFrame& f, const Ring2& ring) {
    std::vector<Vec3> out;
    out.reserve(ring.size());
    for (const Point2& p : ring) out.push_back(place(f, p));
    return out;
}

// Quads between two placed rings of equal size: for an outer ring turning counter-clockwise in
// the section plane (and a hole turning clockwise) they face out of the solid.
void add_loft_walls(Mesh& mesh, const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    const std::size_t n = a.size();
    if (n < 2 || b.size() != n) return;
    for (std::size_t j = 0; j < n; ++j) {
        // Wraps round, so the last point is joined to the first and the wall closes.
        const std::size_t k = (j + 1) % n;
        // The order of the two edges decides the side. On the bottom edge of a counter-clockwise
        // ring, going right, tangent cross right points down, out of the solid.
        const Vec3 nrm = cross(sub(b[j], a[j]), sub(b[k], a[j]));
        const double len = std::sqrt(dot(nrm, nrm));
        // A quad whose first three corners enclose no area has no direction of its own; a fixed
        // upward normal avoids dividing by zero.
        const Vec3 normal = len > 1e-12 ? scale(nrm, 1.0 / len) : Vec3{0.0, 0.0, 1.0};
        const auto w = static_cast<std::uint32_t>(mesh.positions.size() / 3);
        // Each quad gets four vertices of its own, because neighbouring quads have different
        // normals and could not share them.
        push_vertex(mesh, a[j], normal);
        push_vertex(mesh, b[j], normal);
        push_vertex(mesh, b[k], normal);
        push_vertex(mesh, a[k], normal);
        mesh.indices.insert(mesh.indices.end(), {w, w + 1, w + 2, w, w + 2, w + 3});
    }
}

// A cap with its holes, facing `normal`; `facing_back` says whether the normal is -tangent
// (start caps), which is the side the section plane's counter-clockwise triangles face.
GeometryResult<void> add_section_cap(Mesh& mesh, const Profile2D& profile, const StationFrame& frame,
                                     bool facing_back) {
    // A profile too small to enclose an area gets no cap, which is not an error.
    if (profile.outer.size() < 3) return {};
    auto tri = triangulate_profile(profile);
    if (!tri) return tl::unexpected(tri.error());
    const Vec3 normal = facing_back ? scale(frame.tangent, -1.0) : frame.tangent;
    // The triangulation counts its points from 0, so its indices are shifted by the vertices
    // already in the mesh.
    const auto base = static_cast<std::uint32_t>(mesh.positions.size() / 3);
    for (const Point2& p : tri->points) push_vertex(mesh, place(frame, p), normal);
    const auto& idx = tri->indices;
    const std::size_t n = tri->points.size();
    for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
        if (idx[t] >= n || idx[t + 1] >= n || idx[t + 2] >= n) continue;
        auto i0 = static_cast<std::uint32_t>(idx[t]), i1 = static_cast<std::uint32_t>(idx[t + 1]),
             i2 = static_cast<std::uint32_t>(idx[t + 2]);
        const Point2 &p0 = tri->points[i0], &p1 = tri->points[i1], &p2 = tri->points[i2];
        // The winding is tested triangle by triangle, so the result does not depend on the order
        // the triangulation delivers. A start cap keeps counter-clockwise triangles and an end cap
        // reverses them.
        const bool ccw = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x) >= 0.0;
        // Counter-clockwise in the section plane faces -tangent (right x up = -tangent).
        if (ccw != facing_back) std::swap(i1, i2);
        mesh.indices.insert(mesh.indices.end(), {base + i0, base + i1, base + i2});
    }
    return {};
}

// A closed piece built from index `first_index` and vertex `first_vertex` on: turned outward
// when its enclosed volume came out negative.
void face_outward(Mesh& mesh, std::size_t first_index, std::size_t first_vertex) {
    // Nothing was added since the piece began, so there is no reference vertex to read.
    if (first_vertex * 3 >= mesh.positions.size()) return;
    // Measuring from one of the piece's own vertices keeps the products small when the model lies
    // far from the origin; for a closed surface the choice of point does not change the volume.
    const Vec3 ref{mesh.positions[first_vertex * 3], mesh.positions[first_vertex * 3 + 1],
                   mesh.positions[first_vertex * 3 + 2]};
    auto at = [&](std::uint32_t i) {
        return sub(Vec3{mesh.positions[i * 3], mesh.positions[i * 3 + 1], mesh.positions[i * 3 + 2]}, ref);
    };
    double volume = 0.0;
    // Sums the triple product of each triangle, six times the signed volume. Only the sign is
    // used, so the factor is left in.
    for (std::size_t t = first_index; t + 2 < mesh.indices.size(); t += 3)
        volume += dot(at(mesh.indices[t]), cross(at(mesh.indices[t + 1]), at(mesh.indices[t + 2])));
    if (!(volume < 0.0)) return;
    // Swapping two corners reverses a triangle, and the normals below must be negated with it so
    // that both agree. Earlier pieces lie before the two start positions and stay as they are.
    for (std::size_t t = first_index; t + 2 < mesh.indices.size(); t += 3)
        std::swap(mesh.indices[t + 1], mesh.indices[t + 2]);
    for (std::size_t i = first_vertex * 3; i < mesh.normals.size(); ++i) mesh.normals[i] = -mesh.normals[i];
}

GeometryResult<DistanceValues> read_distance_expression(const DecodedEntity& position, EntityDecoder& dec) {
    // A linear placement holds its distance expression as a point (attribute 0).
    if (type_of(position) == core::IfcType::IfcAxis2PlacementLinear && is_ref(attr(position, 0))) {
        auto location = optional_ref(dec, attr(position, 0));
        if (!location) return tl::unexpected(location.error());
        // The inner call gets a point rather than a linear placement, so it cannot recurse again.
        if (*location && type_of(**location) == core::IfcType::IfcPointByDistanceExpression)
            return read_distance_expression(**location, dec);
    }
    DistanceValues v;
    auto along = position.as_float(0);
    if (!along) return geometry_fail("IfcDistanceExpression.DistanceAlong is required");
    v.along = *along;
    v.lateral = position.as_float(1).value_or(0.0);
    v.vertical = position.as_float(2).value_or(0.0);
    v.longitudinal = position.as_float(3).value_or(0.0);
    const AttributeValue* h = attr(position, 4);
    // Only an enumeration other than T switches this off. A record that is too short, or that
    // holds something else in this place, such as a reference, counts as measured along the
    // horizontal.
    v.along_horizontal = count(position) <= 4 || !is_enum(h) || text(h) == "T";
    return v;
}

}  // namespace

// Converts a distance measured along the sloping axis into a plan station; a distance already
// measured horizontally, or one without a model, is returned unchanged.
double horizontal_station(double along, bool along_horizontal, const AlignmentModel* model) {
    if (!model || along_horizontal) return along;
    double s = along;
    for (int k = 0; k < 4; ++k) {
        // The station depends on the slope, which in turn is read at the station, so the value is
        // refined for up to four rounds. On a constant gradient of 0.75 the unit tangent has z =
        // 0.6 and a horizontal part of 0.8: a distance of 100 becomes 80, and the second round
        // gives 80 again and returns.
        const double tz = evaluate_station(*model, s).tangent[2];
        // The inner limit keeps rounding from putting a negative number under the root, and the
        // outer one keeps the factor above zero on a vertical tangent.
        const double next = along * std::fmax(std::sqrt(std::fmax(1.0 - tz * tz, 0.0)), 1e-9);
        if (std::fabs(next - s) < 1e-6) return next;
        s = next;
    }
    return s;
}

// Gives the frame in which a section is drawn: the axis frame at its station, shifted by the
// section's three offsets.
StationFrame section_frame(const DistanceValues& at, const AlignmentModel* model, bool fixed_axis_vertical) {
    const double s = horizontal_station(at.along, at.along_horizontal, model);
    StationFrame f;
    if (model) {
        f = evaluate_station(*model, s);
    } else {
        // Without a model the axis is a straight level line along +y, with sections upright in the
        // x-z plane.
        f.position = {0.0, s, 0.0};
        f.right = {1.0, 0.0, 0.0};
        f.up = {0.0, 0.0, 1.0};
        f.tangent = {0.0, 1.0, 0.0};
    }
    if (!fixed_axis_vertical) {
        // Tilts the section to stand square to the tangent: right stays level, and up leans with
        // the slope. The right vector is found first because up is built from it. A vertical
        // tangent has no level right of its own and takes the x axis.
        f.right = unit_or(cross(f.tangent, Vec3{0.0, 0.0, 1.0}), Vec3{1.0, 0.0, 0.0});
        f.up = unit_or(cross(f.right, f.tangent), Vec3{0.0, 0.0, 1.0});
    }
    // Comes last, since the offsets are measured along the final axes, including a tilted up.
    for (int i = 0; i < 3; ++i)
        f.position[i] += at.lateral * f.right[i] + at.vertical * f.up[i] + at.longitudinal * f.tangent[i];
    return f;
}

std::uint64_t loft_segment_count(const SectionStation& previous, const SectionStation& current,
                                 const AlignmentModel* model, DetailLevel detail) {
    // One segment means no sections in between. That holds without a model, where the axis is
    // straight, and for two sections at the same distance.
    if (!model || std::fabs(current.at.along - previous.at.along) < 1e-9) return 1;
    const double a = horizontal_station(previous.at.along, previous.at.along_horizontal, model);
    const double c = horizontal_station(current.at.along, current.at.along_horizontal, model);
    return turn_segment_count(*model, a, c, detail);
}

// Keeps the given sections and adds n - 1 between each pair so the loft follows the axis. With n =
// 4, sections at 100 and 140 gain others at 110, 120 and 130.
std::vector<SectionStation> dense_sections(const std::vector<SectionStation>& sorted, const AlignmentModel* model,
                                           DetailLevel detail) {
    std::vector<SectionStation> out;
    if (sorted.empty()) return out;
    out.push_back(sorted.front());
    for (std::size_t k = 1; k < sorted.size(); ++k) {
        const SectionStation& prev = sorted[k - 1];
        const SectionStation& cur = sorted[k];
        const std::uint64_t n = loft_segment_count(prev, cur, model, detail);
        const bool outer_match = !prev.profile.outer.empty() && prev.profile.outer.size() == cur.profile.outer.size();
        const bool holes_match = outer_match && same_holes(prev.profile, cur.profile);
        for (std::uint64_t j = 1; j < n; ++j) {
            const double t = static_cast<double>(j) / static_cast<double>(n);
            SectionStation s;
            // Where rings cannot be blended, the section changes over halfway: at t = 0.25 the
            // previous profile is used, at 0.5 and 0.75 the current one.
            const Profile2D& nearer = t < 0.5 ? prev.profile : cur.profile;
            if (outer_match) {
                s.profile.outer = lerp_ring(prev.profile.outer, cur.profile.outer, t);
                if (holes_match) {
                    for (std::size_t h = 0; h < prev.profile.holes.size(); ++h)
                        s.profile.holes.push_back(lerp_ring(prev.profile.holes[h], cur.profile.holes[h], t));
                } else {
                    // The outer ring can still be blended when the holes differ; only the holes
                    // then switch over, and loft_sections starts a new piece there.
                    s.profile.holes = nearer.holes;
                }
            } else {
                s.profile = nearer;
            }
            s.at.along = lerp(prev.at.along, cur.at.along, t);
            s.at.lateral = lerp(prev.at.lateral, cur.at.lateral, t);
            s.at.vertical = lerp(prev.at.vertical, cur.at.vertical, t);
            s.at.longitudinal = lerp(prev.at.longitudinal, cur.at.longitudinal, t);
            // A flag cannot be blended, so the previous section's applies up to the next given
            // section.
            s.at.along_horizontal = prev.at.along_horizontal;
            out.push_back(std::move(s));
        }
        out.push_back(cur);
    }
    return out;
}

GeometryResult<Mesh> loft_sections(const std::vector<SectionStation>& sorted, const AlignmentModel* model,
                                   bool fixed_axis_vertical, DetailLevel detail) {
    std::vector<SectionStation> dense = dense_sections(sorted, model, detail);
    // Rings are blended first and turned afterwards, so the blend pairs points in the order the
    // profiles gave them.
    for (SectionStation& s : dense) normalise_profile(s.profile);
    std::vector<StationFrame> frames;
    frames.reserve(dense.size());
    // Frames share their index with `dense`; the loop below relies on that.
    for (const SectionStation& s : dense) frames.push_back(section_frame(s.at, model, fixed_axis_vertical));

    Mesh mesh;
    if (dense.empty()) return mesh;
    // Where the current piece begins in the index and vertex arrays, so face_outward can check and
    // turn it alone.
    std::size_t piece_index = 0, piece_vertex = 0;
    // The start cap looks back along the axis, the end cap forward.
    if (auto r = add_section_cap(mesh, dense.front().profile, frames.front(), true); !r)
        return tl::unexpected(r.error());
    for (std::size_t l = 1; l < dense.size(); ++l) {
        const Profile2D& a = dense[l - 1].profile;
        const Profile2D& b = dense[l].profile;
        if (joinable(a, b)) {
            add_loft_walls(mesh, place_ring(frames[l - 1], a.outer), place_ring(frames[l], b.outer));
            // joinable has already matched the holes' count and sizes, so they can be paired by
            // index.
            for (std::size_t h = 0; h < a.holes.size(); ++h)
                add_loft_walls(mesh, place_ring(frames[l - 1], a.holes[h]), place_ring(frames[l], b.holes[h]));
            continue;
        }
        // The ring structure changes here: close this piece and open the next.
        if (auto r = add_section_cap(mesh, a, frames[l - 1], false); !r) return tl::unexpected(r.error());
        // Must run before the two start positions move on, while they still mark the finished
        // piece; its end cap is already in place, because the volume test needs a closed surface.
        face_outward(mesh, piece_index, piece_vertex);
        piece_index = mesh.indices.size();
        piece_vertex = mesh.positions.size() / 3;
        if (auto r = add_section_cap(mesh, b, frames[l], true); !r) return tl::unexpected(r.error());
    }
    if (auto r = add_section_cap(mesh, dense.back().profile, frames.back(), false); !r)
        return tl::unexpected(r.error());
    // The last piece is not closed inside the loop, so it gets its end cap and its direction check
    // here.
    face_outward(mesh, piece_index, piece_vertex);
    return mesh;
}

// Checks the attributes in order before decoding, so an error names the first one that is missing
// or of the wrong kind.
GeometryResult<Mesh> process_sectioned_solid_horizontal(ProfileProcessor& profiles, const DecodedEntity& item,
                                                        EntityDecoder& dec, DetailLevel detail) {
    const std::size_t n = count(item);
    if (n == 0 || !is_ref(attr(item, 0))) return geometry_fail("IfcSectionedSolidHorizontal missing Directrix");
    if (n == 1) return geometry_fail("IfcSectionedSolidHorizontal missing CrossSections");
    if (!is_list(attr(item, 1))) return geometry_fail("CrossSections must be a list");
    if (n <= 2) return geometry_fail("IfcSectionedSolidHorizontal missing CrossSectionPositions");
    if (!is_list(attr(item, 2))) return geometry_fail("CrossSectionPositions must be a list");
    const auto sections = items(attr(item, 1));
    const auto positions = items(attr(item, 2));
    if (sections.size() != positions.size())
        return geometry_fail("IfcSectionedSolidHorizontal: CrossSections (" + std::to_string(sections.size()) +
                             ") and CrossSectionPositions (" + std::to_string(positions.size()) +
                             ") must have equal length");
    if (sections.size() < 2)
        return geometry_fail("IfcSectionedSolidHorizontal needs at least 2 cross-sections to loft");
    const AttributeValue* fixed = attr(item, 3);
    // A missing or non-enumerated flag counts as true; only an enumeration other than T lets the
    // sections tilt.
    const bool fixed_axis_vertical = !is_enum(fixed) || text(fixed) == "T";

    // The reference can be read directly because attribute 0 was checked to be one above.
    auto directrix = dec.decode_by_id(*item.ref_at(0));
    if (!directrix) return tl::unexpected(GeometryError(directrix.error()));
    auto model = evaluate_alignment_curve(*directrix, dec);
    if (!model) return tl::unexpected(model.error());
    // Points into `model`, which lives until the loft is done. A directrix that yields no model
    // leaves this null, and sections then follow the straight line of section_frame.
    const AlignmentModel* axis = *model ? &**model : nullptr;

    std::vector<SectionStation> stations;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        if (!sections[k].is_entity_ref()) return geometry_fail("CrossSection must be an entity reference");
        auto section = dec.decode_by_id(*sections[k].as_entity_ref());
        if (!section) return tl::unexpected(GeometryError(section.error()));
        profiles.detail = detail;
        auto profile = process_profile(profiles, *section, dec, 0);
        if (!profile) return tl::unexpected(profile.error());
        // A degenerate section is dropped along with its position, which is not even decoded, so
        // the profiles and distances that remain stay paired.
        if (profile->outer.size() < 3) continue;
        if (!positions[k].is_entity_ref()) return geometry_fail("CrossSectionPosition must be an entity reference");
        auto position = dec.decode_by_id(*positions[k].as_entity_ref());
        if (!position) return tl::unexpected(GeometryError(position.error()));
        auto at = read_distance_expression(*position, dec);
        if (!at) return tl::unexpected(at.error());
        stations.push_back({std::move(*profile), *at});
    }
    // Counted again after filtering: three sections of which two are degenerate leave nothing to
    // join.
    if (stations.size() < 2)
        return geometry_fail(
            "IfcSectionedSolidHorizontal: <2 valid stations after filtering degenerate cross-sections \xe2\x80\x94 "
            "nothing to loft");
    // The loft walks from one station to the next, so the order must follow the distance.
    // Stability keeps sections at the same distance in file order, which preserves an abrupt
    // change of section at one point.
    std::stable_sort(stations.begin(), stations.end(),
                     [](const SectionStation& a, const SectionStation& b) { return a.at.along < b.at.along; });
    return loft_sections(stations, axis, fixed_axis_vertical, detail);
}

GeometryResult<Mesh> SectionedSolidHorizontalProcessor::process(const DecodedEntity& item, EntityDecoder& decoder,
                                                                const core::ProcessorRegistry& registry,
                                                                DetailLevel detail) const {
    // Built anew for each call, so the processor itself keeps no state between items.
    ProfileProcessor profiles{registry, detail};
    return process_sectioned_solid_horizontal(profiles, item, decoder, detail);
}

}  // namespace brisel::geometry
