/*
 * Turns a face's outer loop and holes into triangles with float positions relative to a given
 * origin. Simple faces are split into a fan directly; the others are projected onto their own
 * plane, triangulated in 2D, and the resulting indices applied to the 3D points. Results come as a
 * separate mesh or are appended to shared buffers, where indices are shifted by the vertices
 * already there. The rest reads loops and their points from the decoder and cleans a shell's face
 * list before meshing.
 */
#include "geometry/processors/brep/face_triangulation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "geometry/processors/item_losses.h"
#include "geometry/triangulation/triangulation.h"

namespace brisel::geometry {
namespace {

// The origin is subtracted in double and only the difference is narrowed. Near 500000 a float
// moves in steps of about 0.03, so narrowing first would lose small details.
void push_point(std::vector<float>& out, const Vec3& p, const Vec3& origin) {
    out.push_back(static_cast<float>(p[0] - origin[0]));
    out.push_back(static_cast<float>(p[1] - origin[1]));
    out.push_back(static_cast<float>(p[2] - origin[2]));
}

FaceMesh outer_only(const FacePolygon& face, const Vec3& origin, std::vector<std::uint32_t> indices) {
    FaceMesh m;
    m.positions.reserve(3 * face.outer.size());
    for (const Vec3& p : face.outer) push_point(m.positions, p, origin);
    m.indices = std::move(indices);
    return m;
}

// Five corners give (0,1,2), (0,2,3), (0,3,4). Fewer than three give nothing, and the test in
// reserve keeps the unsigned n - 2 from wrapping.
std::vector<std::uint32_t> fan(std::size_t n) {
    std::vector<std::uint32_t> idx;
    idx.reserve(3 * (n > 2 ? n - 2 : 0));
    for (std::size_t j = 2; j < n; ++j)
        idx.insert(idx.end(), {0u, static_cast<std::uint32_t>(j - 1), static_cast<std::uint32_t>(j)});
    return idx;
}

// Compares the direction of turn at each corner, measured along the polygon's normal: one turn
// against the others, as at the inner corner of an L, makes it false. The modulo closes the loop,
// so corner 0 is tested last.
bool is_convex(const std::vector<Vec3>& p) {
    const std::array<double, 3> n = polygon_normal(p);
    const std::size_t count = p.size();
    int sign = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        const Vec3& prev = p[i - 1];
        const Vec3& cur = p[i % count];
        const Vec3& next = p[(i + 1) % count];
        const double k = dot(cross(sub(cur, prev), sub(next, cur)), n);
        // Corners on a nearly straight line have no reliable sign and do not decide.
        if (std::fabs(k) <= 1e-10) continue;
        const int s = k > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return false;
        sign = s;
    }
    return true;
}

Ring2 to_ring(const std::vector<Vec2>& pts) {
    Ring2 r;
    r.reserve(pts.size());
    for (const Vec2& p : pts) r.push_back({p[0], p[1]});
    return r;
}

FaceMesh triangulate_general(const FacePolygon& face, const Vec3& origin) {
    const std::array<double, 3> n = polygon_normal(face.outer);
    const double ax = std::fabs(n[0]), ay = std::fabs(n[1]), az = std::fabs(n[2]);
    Vec3 a;
    // The axis along which the normal is smallest is farthest from parallel to it, so cross(n, a)
    // does not shrink towards zero before the division by its length.
    if (ax <= ay && ax <= az) a = {1.0, 0.0, 0.0};
    else if (ay <= az) a = {0.0, 1.0, 0.0};
    else a = {0.0, 0.0, 1.0};
    const auto normalise = [](const Vec3& x) {
        const double l = length(x);
        return Vec3{x[0] / l, x[1] / l, x[2] / l};
    };
    // u, v and n form a right-handed frame. For n = (0,0,1), a is X, u = (0,1,0) and v = (-1,0,0),
    // and u x v gives n back.
    const Vec3 u = normalise(cross(n, a));
    const Vec3 v = normalise(cross(n, u));
    const Vec3& frame_origin = face.outer[0];
    const Ring2 outer2 = to_ring(project_to_plane(face.outer, frame_origin, u, v));
    const std::vector<Ring2> inner2 = project_inner_loops(face.holes, frame_origin, u, v);
    const auto tri = triangulate_polygon_with_holes(outer2, inner2);
    // When the 2D triangulation fails, the face is still drawn, as a fan of its outline without
    // the holes.
    if (!tri) return outer_only(face, origin, fan(face.outer.size()));

    FaceMesh m;
    std::size_t total = face.outer.size();
    for (const auto& h : face.holes) total += h.size();
    m.positions.reserve(3 * total);
    // The triangulator's indices are used as they come, so vertices must be laid down outer loop
    // first, then the holes in order: with four outer corners, the first hole starts at 4.
    for (const Vec3& p : face.outer) push_point(m.positions, p, origin);
    for (const auto& h : face.holes)
        for (const Vec3& p : h) push_point(m.positions, p, origin);
    const std::size_t whole = tri->size() - tri->size() % 3;
    m.indices.reserve(whole);
    for (std::size_t t = 0; t < whole; t += 3) {
        // Kept in 64 bits until the range test is done; narrowed earlier, 2^32 would become 0 and
        // pass it.
        const std::uint64_t a = (*tri)[t], b = (*tri)[t + 1], c = (*tri)[t + 2];
        if (a >= total || b >= total || c >= total) continue;  // never trust a number past the vertices
        m.indices.insert(m.indices.end(),
                         {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(c)});
    }
    return m;
}

// Faces split straight into a fan of their outer loop: triangles, quads and convex faces of up to
// eight corners, without holes.
bool splits_as_fan(const FacePolygon& face) {
    const std::size_t n = face.outer.size();
    return face.holes.empty() && (n == 3 || n == 4 || (n >= 5 && n <= 8 && is_convex(face.outer)));
}

}  // namespace

std::optional<FacePolygon> read_face_polygon(std::uint32_t face_id, core::EntityDecoder& decoder,
                                             const LoopPointReader& read_loop) {
    // The bounds of one face at a time: the list is read into the same buffer every time.
    thread_local std::vector<std::uint32_t> bounds;
    // The buffer is still in use while face_from_bounds works, so read_loop must not call back
    // into this function on the same thread: that would overwrite the list.
    if (!decoder.raw_ref_list_into(face_id, bounds)) return std::nullopt;
    return face_from_bounds(
        bounds, [&decoder](std::uint32_t id) { return decoder.raw_face_bound(id); }, read_loop);
}

std::optional<FacePolygon> read_face_polygon(std::uint32_t face_id, core::EntityDecoder& decoder) {
    return read_face_polygon(face_id, decoder,
                             [&decoder](std::uint32_t loop) { return decoder.raw_point_list_cached(loop); });
}

FaceMesh triangulate_face(const FacePolygon& face, const Vec3& origin) {
    if (splits_as_fan(face)) return outer_only(face, origin, fan(face.outer.size()));
    return triangulate_general(face, origin);
}

// Gives the same triangles as triangulate_face, but writes a fan straight into the shared buffers
// without a temporary mesh.
void append_triangulated_face(std::vector<float>& positions, std::vector<std::uint32_t>& indices,
                              const FacePolygon& face, const Vec3& origin) {
    if (!splits_as_fan(face)) {
        append_face_mesh(positions, indices, triangulate_general(face, origin));
        return;
    }
    const std::size_t n = face.outer.size();
    // Taken before the points are pushed: with 12 floats present the face starts at vertex 4, and
    // its first triangle is (4,5,6).
    const auto base = static_cast<std::uint32_t>(positions.size() / 3);
    for (const Vec3& p : face.outer) push_point(positions, p, origin);
    for (std::uint32_t j = 2; j < n; ++j) indices.insert(indices.end(), {base, base + j - 1, base + j});
}

std::vector<Ring2> project_inner_loops(std::span<const std::vector<Vec3>> loops, const Vec3& origin, const Vec3& u,
                                       const Vec3& v) {
    std::vector<Ring2> out;
    out.reserve(loops.size());
    for (const auto& loop : loops) out.push_back(to_ring(project_to_plane(loop, origin, u, v)));
    return out;
}

// The pointers refer to the caller's rings, which must outlive the result. Rings of fewer than
// three points are skipped, so positions here need not match those in the input.
std::vector<const Ring2*> collect_valid_holes(std::span<const Ring2> loops) {
    std::vector<const Ring2*> out;
    for (const Ring2& l : loops)
        if (l.size() > 2) out.push_back(&l);
    return out;
}

void append_face_mesh(std::vector<float>& positions, std::vector<std::uint32_t>& indices, const FaceMesh& face) {
    const auto base = static_cast<std::uint32_t>(positions.size() / 3);
    positions.insert(positions.end(), face.positions.begin(), face.positions.end());
    for (const std::uint32_t i : face.indices) indices.push_back(i + base);
}

// Keeps the first mention of each face in its original order. For shell 9 with faces {5, 9, 3, 5}
// the result is {5, 3}, with one self-reference and one repeat noted. A list with neither comes
// back unchanged and without notes.
std::vector<std::uint32_t> distinct_faces(std::uint32_t shell_id, std::vector<std::uint32_t> face_ids) {
    std::vector<std::uint32_t> sorted(face_ids);
    std::sort(sorted.begin(), sorted.end());
    const bool repeats = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    const bool itself = std::binary_search(sorted.begin(), sorted.end(), shell_id);
    if (!repeats && !itself) return face_ids;
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<bool> taken(sorted.size(), false);
    std::size_t kept = 0, again = 0, self = 0;
    for (const std::uint32_t id : face_ids) {
        if (id == shell_id) {
            ++self;
            continue;
        }
        // The place in the sorted list serves as the face's slot in taken.
        const auto k = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
        if (taken[k]) {
            ++again;
            continue;
        }
        taken[k] = true;
        // Compacts in place: kept never runs ahead of the element being read, so no unread id is
        // overwritten.
        face_ids[kept++] = id;
    }
    face_ids.resize(kept);
    const std::string shell = "shell #" + std::to_string(shell_id);
    if (itself)
        note_item_loss("a shell lists itself among its faces (left out)",
                       shell + " names itself as a face " + std::to_string(self) + (self == 1 ? " time" : " times"));
    if (again != 0)
        note_item_loss("a shell lists a face more than once (each face is meshed once)",
                       shell + ": " + std::to_string(again) + " repeated face references left out");
    return face_ids;
}

namespace {

// One unreadable point gives up the whole loop, since leaving it out would change the outline.
// Loops of fewer than three points are refused too.
template <class ReadPoint>
std::optional<std::vector<core::RawPoint>> points_of(const std::vector<std::uint32_t>& refs, ReadPoint&& read) {
    std::vector<core::RawPoint> points;
    points.reserve(refs.size());
    for (const std::uint32_t id : refs) {
        auto p = read(id);
        if (!p) return std::nullopt;
        points.push_back(*p);
    }
    if (points.size() < 3) return std::nullopt;
    return points;
}

}  // namespace

std::optional<std::vector<core::RawPoint>> raw_point_list(core::EntityDecoder& decoder, std::uint32_t loop_id) {
    std::vector<std::uint32_t> refs;
    if (!decoder.raw_ref_list_into(loop_id, refs)) return std::nullopt;
    return points_of(refs, [&](std::uint32_t id) { return decoder.raw_point3(id); });
}

std::optional<core::RawPoint> LoopPointMemo::point(core::EntityDecoder& decoder, std::uint32_t id) {
    if (const core::RawPoint* known = points_.find(id)) return *known;
    const std::size_t notes = decoder.note_count();
    const std::optional<core::RawPoint> p = decoder.raw_point3(id);
    // Only a point read without a new decoder note is remembered. One that raised a note, or
    // failed, is read again next time, so its note is not swallowed by the memo.
    if (p && decoder.note_count() == notes) points_.try_emplace(id, *p);
    return p;
}

std::optional<std::vector<core::RawPoint>> raw_point_list(core::EntityDecoder& decoder, std::uint32_t loop_id,
                                                          LoopPointMemo& memo) {
    // The memo's list of references is reused from loop to loop; point() does not touch it, so it
    // can be walked while points are looked up.
    if (!decoder.raw_ref_list_into(loop_id, memo.refs())) return std::nullopt;
    return points_of(memo.refs(), [&](std::uint32_t id) { return memo.point(decoder, id); });
}

}  // namespace brisel::geometry
