/*
 * Reads planar faces from raw record bytes and appends their triangles to the caller's arrays.
 * FaceBytesReader follows references from a face to its bounds, loops and points, keeping the
 * points it has read and the notes made on the way. append_planar_faces runs a single reader over
 * a short list, and one reader per piece over a long one. Pieces share nothing they write to; the
 * decoder is touched again only on the calling thread, when the pieces are merged in list order
 * and their notes handed over.
 */
#include "geometry/processors/brep/shell_faces.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/fast_parse.h"

namespace brisel::geometry {

// Both the content and the index are held without copying, so they must outlive the reader.
FaceBytesReader::FaceBytesReader(std::string_view content, const core::EntityIndex& index)
    : content_(content), index_(index) {
    points_.reset(0);
}

std::string_view FaceBytesReader::record(std::uint32_t id) const {
    const auto span = index_.span(id);
    // As the decoder: a span that does not lie inside the content reads as no record.
    if (!span || span->start > span->end || span->end > content_.size()) return {};
    return content_.substr(span->start, span->end - span->start);
}

// The buffer is cleared first so that callers can reuse it. A record without a nested list and one
// whose list yields no references both give false.
bool FaceBytesReader::refs_of(std::uint32_t id, std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::string_view r = record(id);
    const auto open = core::fast_parse::first_nested_list(r);
    if (!open) return false;
    core::fast_parse::read_refs(r, *open, out);
    return !out.empty();
}

std::optional<core::RawPoint> FaceBytesReader::point(std::uint32_t id) {
    if (const core::RawPoint* known = points_.find(id)) return *known;
    const std::string_view r = record(id);
    bool z_unreadable = false;
    const std::optional<core::RawPoint> p = core::fast_parse::read_point3(r, &z_unreadable);
    if (p && z_unreadable) notes_.push_back(core::fast_parse::coordinate_note(id, r));
    else if (p) points_.try_emplace(id, *p);
    return p;
}

// One unreadable point rejects the whole loop, since leaving out a corner would change the face's
// shape. The ids stay in refs_ while point() runs, which is fine because point() does not touch
// that buffer.
std::optional<std::vector<core::RawPoint>> FaceBytesReader::loop_points(std::uint32_t loop_id) {
    if (!refs_of(loop_id, refs_)) return std::nullopt;
    std::vector<core::RawPoint> points;
    points.reserve(refs_.size());
    for (const std::uint32_t id : refs_) {
        auto p = point(id);
        if (!p) return std::nullopt;
        points.push_back(*p);
    }
    if (points.size() < 3) return std::nullopt;
    return points;
}

// The bound ids need their own buffer: loop_points refills refs_ while face_from_bounds is still
// walking this list.
std::optional<FacePolygon> FaceBytesReader::face(std::uint32_t face_id) {
    if (!refs_of(face_id, bounds_)) return std::nullopt;
    return face_from_bounds(
        bounds_, [this](std::uint32_t id) { return core::fast_parse::read_face_bound(record(id)); },
        [this](std::uint32_t id) { return loop_points(id); });
}

namespace {

// The triangles of one run of faces, indices counted from the run's first vertex.
struct FacePiece {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    std::vector<core::ReadNote> notes;
};

// Indices continue from whatever the given arrays already hold. The short path passes the caller's
// arrays and needs no later offset; a piece passes its own empty ones, so its indices start at 0.
void mesh_piece(std::span<const std::uint32_t> face_ids, FaceBytesReader& reader, const Vec3& origin,
                std::vector<float>& positions, std::vector<std::uint32_t>& indices) {
    for (const std::uint32_t id : face_ids)
        if (const auto polygon = reader.face(id)) append_triangulated_face(positions, indices, *polygon, origin);
}

// Moves the strings out of the notes, so a list can be handed over once. Call it from the thread
// that owns the decoder.
void hand_notes(core::EntityDecoder& decoder, std::vector<core::ReadNote>& notes) {
    for (core::ReadNote& n : notes) decoder.note(std::move(n.reason), std::move(n.detail));
}

}  // namespace

void append_planar_faces(std::span<const std::uint32_t> face_ids, core::EntityDecoder& decoder, const Vec3& origin,
                         std::vector<float>& positions, std::vector<std::uint32_t>& indices) {
    if (face_ids.empty()) return;
    const std::shared_ptr<const core::EntityIndex>& index = decoder.index();
    if (!index) return;
    const std::string_view content = decoder.content();
    if (face_ids.size() < kParallelShellFaces) {
        FaceBytesReader reader(content, *index);
        mesh_piece(face_ids, reader, origin, positions, indices);
        hand_notes(decoder, reader.notes());
        return;
    }
    // Rounds up so the remainder gets a piece: 2500 faces make 3 pieces, the last with 2500 - 2048
    // = 452 faces.
    const std::size_t count = (face_ids.size() + kShellFacePiece - 1) / kShellFacePiece;
    std::vector<FacePiece> pieces(count);
    // Isolated so that this worker, while it waits, only runs pieces of this list and never takes
    // up another element's job, which would share its thread-local budgets and scratch space.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t k = r.begin(); k != r.end(); ++k) {
                const std::size_t first = k * kShellFacePiece;
                const std::size_t n = std::min(kShellFacePiece, face_ids.size() - first);
                // A reader per piece keeps the point memo and scratch buffers private to one task.
                // The price is that a point shared by two pieces is read in both.
                FaceBytesReader reader(content, *index);
                FacePiece& piece = pieces[k];
                // Room for one triangle per face (3 vertices of 3 floats, 3 indices); faces with
                // more corners make the arrays grow.
                piece.positions.reserve(9 * n);
                piece.indices.reserve(3 * n);
                mesh_piece(face_ids.subspan(first, n), reader, origin, piece.positions, piece.indices);
                piece.notes = std::move(reader.notes());
            }
        });
    });
    // Counting starts from the current sizes because the caller's arrays may already hold other
    // faces.
    std::size_t position_count = positions.size(), index_count = indices.size();
    for (const FacePiece& p : pieces) {
        position_count += p.positions.size();
        index_count += p.indices.size();
    }
    positions.reserve(position_count);
    indices.reserve(index_count);
    for (FacePiece& p : pieces) {
        // Taken before the insert, while the size still counts just the earlier vertices: with 12
        // floats present the base is 4, and the piece's index 2 becomes 6.
        const auto base = static_cast<std::uint32_t>(positions.size() / 3);
        positions.insert(positions.end(), p.positions.begin(), p.positions.end());
        for (const std::uint32_t i : p.indices) indices.push_back(i + base);
        hand_notes(decoder, p.notes);
        // Frees the piece's arrays once copied, so the merged mesh and all the pieces are not held
        // in full together.
        p = FacePiece{};
    }
}

}  // namespace brisel::geometry
