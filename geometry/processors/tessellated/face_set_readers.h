#pragma once
// Readers of the shared point list and of the CoordIndex of tessellated face sets: byte paths that
// read numbers straight from the record text, and decoded fallbacks over attribute values.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decoder/attribute_value.h"
#include "core/decoder/decoded_entity.h"
#include "geometry/errors.h"
#include "geometry/transform.h"

namespace brisel::geometry {

// Coordinates of a point-list record (x, y, z per point, f32, in file order): every number from
// the record's first "((" up to the ")" that closes its coordinate list (the first nested list).
// Quoted text is skipped, so label lists written after the coordinates never reach them. Empty
// when there is no "((" or the list never closes. Never fails.
std::vector<float> read_point_list_fast(std::string_view record);
// The same numbers read in double precision with `origin` (file length units) subtracted per axis
// before the rounding to f32: points stored far out keep their millimetres.
std::vector<float> read_point_list_fast(std::string_view record, const Vec3& origin);

// The first point of a point-list record's coordinate list (items 0..2 read as numbers, typed
// measures included), tokenising that point alone: sampling one point of a list with millions
// must not decode the list. None when the list is unset or empty, or the point has fewer than
// three numbers.
std::optional<Vec3> read_first_listed_point(std::string_view record);

// Why a CoordIndex entry was left out, in the order the counts are kept and reported.
enum class IndexFault : std::uint8_t { NotThree, NotInteger, BelowOne, TooLarge, BeyondPoints };
inline constexpr std::size_t kIndexFaultCount = 5;
// What stands in `indices` for a dropped entry: beyond any point, so every mesh builder skips it
// while triangle t still belongs to CoordIndex entry t.
inline constexpr std::uint32_t kDroppedIndex = 0xFFFFFFFFu;

// A CoordIndex read: three 0-based indices per entry, in entry order, and what was dropped.
struct CoordIndex {
    std::vector<std::uint32_t> indices;
    std::array<std::uint64_t, kIndexFaultCount> dropped{};
    std::optional<std::string> first_dropped;  // e.g. "triangle 3 (index -5)"
    std::uint64_t dropped_total() const;
    bool operator==(const CoordIndex&) const = default;
};

// The CoordIndex (attribute 3) of a face-set record, read from its bytes, or none when the
// record cannot be read this way (unset, typed values, comments, lists not shaped as entries of
// plain numbers); the decoded reader then decides. An entry is a triangle when it holds exactly
// three integers from 1 to 4294967295; any other entry is dropped and counted.
std::optional<CoordIndex> read_coord_index_fast(std::string_view record);

// Whether a parenthesised text holds nothing but balanced parentheses, digits, signs, dots,
// commas and blanks.
bool is_plain_number_list(std::string_view text);

// Coordinates of a decoded IfcCartesianPointList3D, `origin` subtracted in f64 before rounding.
GeometryResult<std::vector<float>> read_point_list_decoded(const core::DecodedEntity& point_list,
                                                           const Vec3& origin = {0, 0, 0});

// The decoded CoordIndex under the same rules as read_coord_index_fast (a typed integer counts as
// its value).
CoordIndex flatten_coord_index(std::span<const core::AttributeValue> items);

// Drops (and counts) the triangles with an index at or beyond `point_count`.
void drop_triangles_beyond(CoordIndex& index, std::size_t point_count);

// "2 of 5 triangles dropped: 1 with an index below 1 (indices count from 1), 1 with an index that
// is not an integer; first: triangle 2 (index 0)"; empty when nothing was dropped.
std::string describe_dropped_triangles(const CoordIndex& index);

}  // namespace brisel::geometry
