#pragma once
// The planar faces of a surface model's shell, read straight from their record bytes and
// triangulated piece by piece on the thread pool. A piece reads without the decoder (only its
// content and index), so pieces run at once; they are merged in list order, and the notes their
// reads make are handed to the decoder in that order, so the result is the one a serial pass
// over the list gives, whatever the number of threads.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "geometry/processors/brep/face_triangulation.h"

namespace brisel::geometry {

// Lists with at least this many faces are split into pieces of kShellFacePiece faces each.
inline constexpr std::size_t kParallelShellFaces = 2048;
inline constexpr std::size_t kShellFacePiece = 1024;

// Reads faces as read_face_polygon does with raw_point_list as its loop reader (no point
// cache), from the record bytes alone. Points read once are kept for the faces that follow;
// a point whose read made a note is read (and noted) again each time, as the decoder does.
class FaceBytesReader {
public:
    FaceBytesReader(std::string_view content, const core::EntityIndex& index);
    std::optional<FacePolygon> face(std::uint32_t face_id);
    // The notes the reads made so far, in order.
    std::vector<core::ReadNote>& notes() { return notes_; }

private:
    std::string_view record(std::uint32_t id) const;
    bool refs_of(std::uint32_t id, std::vector<std::uint32_t>& out) const;
    std::optional<core::RawPoint> point(std::uint32_t id);
    std::optional<std::vector<core::RawPoint>> loop_points(std::uint32_t loop_id);

    std::string_view content_;
    const core::EntityIndex& index_;
    FlatTable<std::uint64_t, core::RawPoint, U64KeyHash> points_;
    std::vector<std::uint32_t> bounds_, refs_;
    std::vector<core::ReadNote> notes_;
};

// Appends the triangles of the planar faces `face_ids` (origin subtracted in f64 before the
// rounding) in list order, exactly as append_triangulated_face on each face's polygon would;
// faces without a polygon add nothing. Long lists are read and triangulated on the pool.
void append_planar_faces(std::span<const std::uint32_t> face_ids, core::EntityDecoder& decoder, const Vec3& origin,
                         std::vector<float>& positions, std::vector<std::uint32_t>& indices);

}  // namespace brisel::geometry
