#pragma once
// A worker's decoding context over one file: turns records (by span or by id) into
// DecodedEntity values on demand and caches them, and carries the per-file state that geometry
// readers share: the entity index, the two unit scales, a point cache for the raw record readers
// and a cache of resolved placements.
//
// A decoder belongs to one thread at a time. Many decoders (one per worker) share one read-only
// EntityIndex and one file view; nothing here is global.
//
//   EntityDecoder dec(content);                 // index built on first need
//   CoreResult<DecodedEntity> wall = dec.decode_by_id(42);
//   if (wall) auto refs = dec.decode_ref_list(*wall->get(5));

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/id_map.h"
#include "core/errors/core_error.h"
#include "core/parser/entity_index.h"
#include "core/parser/tokenizer.h"

namespace brisel::core {

// Cheap multiplicative hash of an entity id (shared by the decoder's maps).
struct EntityIdHash {
    std::size_t operator()(std::uint32_t id) const noexcept {
        const std::uint64_t h = static_cast<std::uint64_t>(id) * 0xf1357aea2e62a9c5ull;
        return static_cast<std::size_t>((h << 26) | (h >> 38));
    }
};

using RawPoint = std::array<double, 3>;
// A 4x4 placement matrix, column-major (the layout of the geometry module's Transform).
using PlacementMatrix = std::array<double, 16>;

using PointCache = std::unordered_map<std::uint32_t, RawPoint, EntityIdHash>;
using PlacementCache = std::unordered_map<std::uint32_t, PlacementMatrix, EntityIdHash>;
// Parent id -> the ids of its nested parts (IfcRelNests) in the relations' file and list order.
using NestedParts = std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>;

// A face bound read straight from its record: loop id, orientation, and whether the type name
// says OUTER.
struct RawFaceBound {
    std::uint32_t loop_id = 0;
    bool orientation = true;
    bool outer = false;
    bool operator==(const RawFaceBound&) const = default;
};

// Input a reader could not use as written and replaced by a default or left out (a coordinate
// that is no number read as 0, triangles with invalid indices dropped). `reason` groups such
// notes without ids; `detail` names the entity and what was wrong.
struct ReadNote {
    std::string reason;
    std::string detail;
    bool operator==(const ReadNote&) const = default;
};

// The reason of a note on a point coordinate that is no number and was read as 0.
inline constexpr const char* kCoordinateNotANumberReason = "a point coordinate is not a number (read as 0)";

// A number list shorter than this stays in a lean decode.
inline constexpr std::size_t kLeanListBytes = 16384;

// End (one past its ')') of the list starting with the '(' at `open` when that list holds only
// numbers and lists of them, written as the tokenizer reads them and without comments; 0 for any
// other text. Conservative: a list it refuses may still decode.
std::size_t number_list_end(std::string_view text, std::size_t open);

class EntityDecoder {
public:
    // Decoder without index; the index is built from the content on first need. The content must
    // stay alive and unchanged while the decoder exists.
    explicit EntityDecoder(std::string_view content);
    // Decoder over an index built (and shared) by its creator; it never scans to build one.
    EntityDecoder(std::string_view content, std::shared_ptr<const EntityIndex> index);
    static EntityDecoder with_index(std::string_view content, std::shared_ptr<const EntityIndex> index) {
        return EntityDecoder(content, std::move(index));
    }
    // The decoder only views the content: a temporary string would die under it.
    explicit EntityDecoder(std::string&&) = delete;
    EntityDecoder(std::string&&, std::shared_ptr<const EntityIndex>) = delete;
    explicit EntityDecoder(const char* content) : EntityDecoder(std::string_view(content)) {}

    EntityDecoder(EntityDecoder&&) noexcept = default;
    EntityDecoder& operator=(EntityDecoder&&) noexcept = default;
    EntityDecoder(const EntityDecoder&) = delete;
    EntityDecoder& operator=(const EntityDecoder&) = delete;

    std::string_view content() const { return content_; }

    // --- index ---
    bool has_index() const { return index_ != nullptr; }
    // Builds the index from the content unless one is present; it is never rebuilt.
    void build_index();
    // The index (building it first when absent); shareable with other decoders.
    const std::shared_ptr<const EntityIndex>& index();
    // The record span of an id (building the index first when absent).
    std::optional<EntitySpan> span_of(std::uint32_t id);

    // --- decoding ---
    // Parses [start, end) and returns the entity, from the cache when its id was decoded before.
    CoreResult<DecodedEntity> decode_at(std::uint64_t start, std::uint64_t end);
    // Parses [start, end) without reading or writing the cache; each call builds its own list.
    CoreResult<DecodedEntity> decode_at_uncached(std::uint64_t start, std::uint64_t end) const;
    // Cached entity, else the indexed record decoded through decode_at.
    CoreResult<DecodedEntity> decode_by_id(std::uint32_t id);
    // The type decode_by_id would give, from the cache or else from the head of the indexed
    // record alone: a caller that only tells types apart skips decoding the attributes. None when
    // the id is not indexed or the head does not parse; a type does not promise that the whole
    // record decodes.
    std::optional<IfcType> type_of(std::uint32_t id);
    // EntityRef: the entity (or its failure); any other value: none.
    CoreResult<std::optional<DecodedEntity>> decode_optional_by_id(const AttributeValue& value);
    // The entities named by the EntityRef items of a List, in order (other items passed over).
    CoreResult<std::vector<DecodedEntity>> decode_ref_list(const AttributeValue& value);

    // --- lean decoding: representation items whose long lists the geometry reads from bytes ---
    // As decode_by_id, except that a face set (triangulated, irregular network, polygonal) with
    // a top-level attribute of at least kLeanListBytes holding numbers and lists of numbers only
    // (CoordIndex, Normals, PnIndex) gets that attribute as an empty List, its bit set in
    // `omitted`: millions of indices are read from the record bytes, never as attribute values.
    // Such an entity is not cached; the same record with nothing to leave out is decoded (and
    // cached) as by decode_by_id, and so is a record whose lean form would not parse.
    CoreResult<DecodedEntity> decode_lean_by_id(std::uint32_t id);
    // decode_ref_list through decode_lean_by_id.
    CoreResult<std::vector<DecodedEntity>> decode_lean_ref_list(const AttributeValue& value);
    // The entity with all its attributes: itself when nothing was left out, else its record
    // decoded anew (uncached).
    CoreResult<DecodedEntity> decode_full(const DecodedEntity& entity);

    // --- caches ---
    // Empties the entity, point and placement caches (keeping capacity); the index, unit scales
    // and counters stay.
    void clear_caches();
    std::size_t entity_cache_size() const { return entity_cache_.size(); }

    void set_point_cache(PointCache cache) { point_cache_ = std::move(cache); }
    PointCache take_point_cache() { return std::exchange(point_cache_, PointCache{}); }
    const PointCache& point_cache() const { return point_cache_; }
    void set_placement_cache(PlacementCache cache) { placement_cache_ = std::move(cache); }
    PlacementCache take_placement_cache() { return std::exchange(placement_cache_, PlacementCache{}); }
    void cache_placement(std::uint32_t id, const PlacementMatrix& m) { placement_cache_[id] = m; }
    std::optional<PlacementMatrix> cached_placement(std::uint32_t id) const;

    std::uint64_t point_cache_hits() const { return point_cache_hits_; }
    std::uint64_t point_cache_misses() const { return point_cache_misses_; }

    // --- unit scales (core/units.cpp) ---
    // Metres per model length unit; computed once (quick reader, then the resolver), 1.0 when the
    // file says nothing usable.
    double length_unit_scale();
    // Radians per model plane-angle unit; computed once, 1.0 when the file says nothing usable.
    double plane_angle_to_radians();
    std::optional<double> known_length_unit_scale() const { return length_unit_scale_; }
    std::optional<double> known_plane_angle_to_radians() const { return plane_angle_to_radians_; }
    // Presets by the owner (the pipeline resolves the scales once and fills every worker's decoder).
    void set_length_unit_scale(double v) { length_unit_scale_ = v; }
    void set_plane_angle_to_radians(double v) { plane_angle_to_radians_ = v; }
    // The nests of the whole model, when the owner read them (a run with alignments does, once):
    // item processors that follow nests read them here instead of scanning the file. Null when
    // none were given.
    void set_nested_parts(std::shared_ptr<const NestedParts> parts) { nested_parts_ = std::move(parts); }
    const std::shared_ptr<const NestedParts>& nested_parts() const { return nested_parts_; }

    // --- raw record readers (core/fast_parse.cpp): straight from the record bytes, no tokenizer;
    // absent on anything they cannot read. None of them checks the record's type. ---
    // (x, y, z) of a point record such as #5=IFCCARTESIANPOINT((1.,2.,3.)); z 0 when absent.
    std::optional<RawPoint> raw_point3(std::uint32_t id);
    // References of the record's first nested list, e.g. #10=IFCFACE((#11,#12)); -> [11, 12].
    std::optional<std::vector<std::uint32_t>> raw_ref_list(std::uint32_t id);
    // The same into `out` (emptied first), for readers that keep one buffer; false where
    // raw_ref_list gives none.
    bool raw_ref_list_into(std::uint32_t id, std::vector<std::uint32_t>& out);
    // #20=IFCFACEOUTERBOUND(#21,.T.); -> (21, true, true).
    std::optional<RawFaceBound> raw_face_bound(std::uint32_t id);
    // Points of a loop such as #7=IFCPOLYLOOP((#1,#2,#3)); through the point cache; absent unless
    // every reference gave a point and there are at least 3.
    std::optional<std::vector<RawPoint>> raw_point_list_cached(std::uint32_t id);

    // --- read notes: gathered while an element is read, taken by the owner after it ---
    void note(std::string reason, std::string detail) { notes_.push_back({std::move(reason), std::move(detail)}); }
    std::vector<ReadNote> take_notes() { return std::exchange(notes_, {}); }
    std::size_t note_count() const { return notes_.size(); }

private:
    CoreResult<ParsedEntity> parse_span(std::uint64_t start, std::uint64_t end, const char* op) const;
    static DecodedEntity build_entity(const ParsedEntity& parsed);
    // Record bytes of an id, or empty when the id is not indexed.
    std::string_view record_of(std::uint32_t id);

    std::string_view content_;
    std::shared_ptr<const EntityIndex> index_;
    std::optional<double> plane_angle_to_radians_;
    std::optional<double> length_unit_scale_;
    std::shared_ptr<const NestedParts> nested_parts_;
    IdMap<DecodedEntity, EntityIdHash> entity_cache_;
    std::vector<std::uint32_t> point_refs_;  // the loop raw_point_list_cached is reading
    PointCache point_cache_;
    PlacementCache placement_cache_;
    std::uint64_t point_cache_hits_ = 0;
    std::uint64_t point_cache_misses_ = 0;
    std::vector<ReadNote> notes_;
};

}  // namespace brisel::core
