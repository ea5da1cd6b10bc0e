#pragma once
// Planar faces bounded by poly loops: reading a face's bounds straight from the record bytes
// (outer loop and holes) and triangulating it. Shared by the faceted B-rep and the surface models.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/flat_table.h"
#include "geometry/profiles/profile2d.h"
#include "geometry/transform.h"

namespace brisel::geometry {

struct FacePolygon {
    std::vector<Vec3> outer;               // at least 3 points, orientation applied
    std::vector<std::vector<Vec3>> holes;  // each at least 3 points, in bound order
};

// The triangles of one face: positions relative to the origin given to the triangulation.
struct FaceMesh {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    bool operator==(const FaceMesh&) const = default;
};

// Reads the points of a loop by id; none when the loop is unusable.
using LoopPointReader = std::function<std::optional<std::vector<core::RawPoint>>(std::uint32_t loop_id)>;

// A face's bounds: the last bound typed as outer (or else the first usable one) is the outer
// loop, every other usable bound a hole. None when the face has no usable bound.
std::optional<FacePolygon> read_face_polygon(std::uint32_t face_id, core::EntityDecoder& decoder);
// The same with a caller-chosen loop reader (the surface models read loops without the cache).
std::optional<FacePolygon> read_face_polygon(std::uint32_t face_id, core::EntityDecoder& decoder,
                                             const LoopPointReader& read_loop);

// The bound rule of read_face_polygon over a face's listed bounds: `bound(id)` gives a bound's
// core::RawFaceBound or none, `loop(id)` a loop's points (at least 3) or none.
template <class BoundFn, class LoopFn>
std::optional<FacePolygon> face_from_bounds(std::span<const std::uint32_t> bounds, BoundFn&& bound, LoopFn&& loop) {
    std::optional<std::vector<Vec3>> current;
    std::vector<std::vector<Vec3>> holes;
    for (const std::uint32_t bound_id : bounds) {
        const std::optional<core::RawFaceBound> b = bound(bound_id);
        if (!b) continue;
        std::optional<std::vector<core::RawPoint>> raw = loop(b->loop_id);
        if (!raw || raw->size() < 3) continue;
        static_assert(std::is_same_v<core::RawPoint, Vec3>);
        std::vector<Vec3> points = std::move(*raw);
        if (!b->orientation) std::reverse(points.begin(), points.end());
        if (!current) {
            current = std::move(points);
        } else if (b->outer) {
            holes.push_back(std::move(*current));
            current = std::move(points);
        } else {
            holes.push_back(std::move(points));
        }
    }
    if (!current) return std::nullopt;
    return FacePolygon{std::move(*current), std::move(holes)};
}

// Triangles, quads and small convex faces are split directly; anything else is projected onto
// the face plane and ear-clipped with its holes, falling back to a fan of the outer loop.
// Positions are (p - origin) in f64, then rounded. Never fails.
FaceMesh triangulate_face(const FacePolygon& face, const Vec3& origin);
// append_face_mesh(positions, indices, triangulate_face(face, origin)) without the face's own arrays.
void append_triangulated_face(std::vector<float>& positions, std::vector<std::uint32_t>& indices,
                              const FacePolygon& face, const Vec3& origin);

std::vector<Ring2> project_inner_loops(std::span<const std::vector<Vec3>> loops, const Vec3& origin, const Vec3& u,
                                       const Vec3& v);

// The loops with more than 2 points, in input order.
std::vector<const Ring2*> collect_valid_holes(std::span<const Ring2> loops);

// Appends a face mesh, offsetting its indices by the vertices already present.
void append_face_mesh(std::vector<float>& positions, std::vector<std::uint32_t>& indices, const FaceMesh& face);

// The faces of shell `shell_id`, each once, in the order first listed. A face listed again and
// the shell named among its own faces are left out and noted as losses: meshing a face twice
// only doubles it, and a shell that names itself would have its whole list read once per entry.
std::vector<std::uint32_t> distinct_faces(std::uint32_t shell_id, std::vector<std::uint32_t> face_ids);

// Points of a loop's first nested list read without the point cache: none unless every
// reference gives a point and there are at least 3.
std::optional<std::vector<core::RawPoint>> raw_point_list(core::EntityDecoder& decoder, std::uint32_t loop_id);

// The points one surface model has read so far, by record: the faces of a shell share their
// corners, and a record read again gives the same point. A read that failed or left a note is
// not kept, so it is made (and noted) again each time, as without the memo.
class LoopPointMemo {
public:
    LoopPointMemo() { points_.reset(0); }
    std::optional<core::RawPoint> point(core::EntityDecoder& decoder, std::uint32_t id);
    std::vector<std::uint32_t>& refs() { return refs_; }

private:
    FlatTable<std::uint64_t, core::RawPoint, U64KeyHash> points_;
    std::vector<std::uint32_t> refs_;  // the loop being read
};

// raw_point_list with the points taken from the memo where it has them: the same result.
std::optional<std::vector<core::RawPoint>> raw_point_list(core::EntityDecoder& decoder, std::uint32_t loop_id,
                                                          LoopPointMemo& memo);

}  // namespace brisel::geometry
