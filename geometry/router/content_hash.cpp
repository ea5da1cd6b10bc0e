/*
 * Gives geometry items a key made from their content and uses it to reuse meshes already built.
 * hash_entity_content walks an entity's record text and recurses at each reference, keeping
 * results in the memo, which also ends cycles because an entity is entered there before its
 * references are followed. dedup_key combines the item's hash with the router's settings.
 * process_item_cached looks the key up, returns a copy of the stored mesh on a hit, and otherwise
 * builds the mesh, fingerprints it and offers it to the cache.
 */
#include "geometry/router/content_hash.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <string_view>

#include "geometry/env_switches.h"
#include "geometry/fingerprint.h"
#include "geometry/key_hash.h"
#include "geometry/processors/boolean/boolean_stats.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/router/item_dispatch.h"

namespace brisel::geometry {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;

namespace {

constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t kP2 = 0xc2b2ae3d27d4eb4full;
constexpr std::uint64_t kP5 = 0x165667b1ull;

// Coordinates are hashed by bit pattern, with no tolerance: 0.0 and -0.0 hash differently.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the record's type name is exactly IFCFACETEDBREP (any letter case).
bool names_faceted_brep(std::string_view r) {
    std::size_t i = 0;
    while (i < r.size() && is_ws(r[i])) ++i;
    // Skips a leading "#12=" when the record has one. If a parenthesis comes before any equals
    // sign, i stays on it and the name comparison fails.
    if (i < r.size() && r[i] == '#') {
        ++i;
        while (i < r.size() && is_digit(r[i])) ++i;
        while (i < r.size() && r[i] != '(' && r[i] != '=') ++i;
        if (i < r.size() && r[i] == '=') {
            ++i;
            while (i < r.size() && is_ws(r[i])) ++i;
        }
    }
    static constexpr std::string_view kName = "IFCFACETEDBREP";
    if (r.size() - i < kName.size()) return false;
    for (std::size_t k = 0; k < kName.size(); ++k) {
        if (std::toupper(static_cast<unsigned char>(r[i + k])) != kName[k]) return false;
    }
    const std::size_t after = i + kName.size();
    // The name has to end here, so a longer type name such as IFCFACETEDBREPWITHVOIDS is not taken
    // for this one.
    return after == r.size() || is_ws(r[after]) || r[after] == '(' || r[after] == '\f';
}

// The brep's shell, faces, bounds and loop points; none when any raw read fails.
std::optional<HashLanes> brep_geometry_hash(EntityDecoder& dec, std::string_view r) {
    const std::size_t open = r.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t hash = r.find('#', open);
    if (hash == std::string_view::npos || hash + 1 >= r.size() || !is_digit(r[hash + 1])) return std::nullopt;
    std::uint64_t shell = 0;
    for (std::size_t i = hash + 1; i < r.size() && is_digit(r[i]); ++i) {
        shell = shell * 10 + static_cast<std::uint64_t>(r[i] - '0');
        // Testing after each digit keeps the value below about 4.3e10, so a long run of digits
        // cannot wrap the 64-bit accumulator.
        if (shell > UINT32_MAX) return std::nullopt;
    }
    const auto faces = dec.raw_ref_list(static_cast<std::uint32_t>(shell));
    if (!faces) return std::nullopt;
    HashLanes h{0xee25c3a0900d1184ull, 0xb9c5fa709a52c157ull};
    // Each count is hashed ahead of its elements so that grouping matters: seven points split into
    // loops of 3 and 4 hash differently from the same points split into 4 and 3.
    hash_step(h, faces->size());
    for (std::uint32_t face : *faces) {
        const auto bounds = dec.raw_ref_list(face);
        if (!bounds) return std::nullopt;
        hash_step(h, bounds->size());
        for (std::uint32_t b : *bounds) {
            const auto fb = dec.raw_face_bound(b);
            if (!fb) return std::nullopt;
            const auto pts = dec.raw_point_list_cached(fb->loop_id);
            if (!pts) return std::nullopt;
            hash_step(h, fb->orientation ? 1 : 0);
            hash_step(h, fb->outer ? 1 : 0);
            hash_step(h, pts->size());
            for (const auto& p : *pts) {
                hash_step(h, bits(p[0]));
                hash_step(h, bits(p[1]));
                hash_step(h, bits(p[2]));
            }
        }
    }
    return h;
}

}  // namespace

namespace {
constexpr HashLanes kInProgress{0xc1c1c1c1c1c1c1c1ull, 0xc1c1c1c1c1c1c1c1ull};  // what a reference back sees
// Nothing here resets it, so a caller has to compare two readings rather than test for zero.
thread_local std::uint64_t g_irregular_hashes = 0;
}  // namespace

std::uint64_t irregular_content_hashes() { return g_irregular_hashes; }

HashLanes hash_entity_content(EntityDecoder& dec, std::uint32_t e, ContentHashMemo& memo, std::uint32_t depth) {
    if (auto it = memo.find(e); it != memo.end()) {
        // Finding the marker means the references led back to an entity still being hashed.
        // Returning it ends the recursion, but the result then depends on where the cycle was
        // entered, hence the count.
        if (it->second.a == kInProgress.a && it->second.b == kInProgress.b) ++g_irregular_hashes;
        return it->second;
    }
    if (depth > kContentHashRegularDepth) ++g_irregular_hashes;
    // This value is not put in the memo, so a later visit at a smaller depth can still hash the
    // entity by content.
    if (depth > kContentHashDepthLimit) return {mix64((0xdeadbeefdeadbeefull + e) * kGolden), mix64(e * kP2 + kP5)};

    const auto span = dec.span_of(e);
    // A span that does not fit the content leaves the record empty, and the entity is hashed as
    // empty text rather than as missing.
    std::string_view record;
    if (span && span->end <= dec.content().size() && span->start <= span->end)
        record = dec.content().substr(span->start, span->end - span->start);
    // A faceted brep is hashed from its raw coordinates, without recursing through this function,
    // so it needs no marker and its faces and loops get no memo entries. If a raw read fails, the
    // text walk below takes over.
    if (span && names_faceted_brep(record)) {
        if (auto h = brep_geometry_hash(dec, record)) {
            memo[e] = *h;
            return *h;
        }
    }

    // Has to come before the recursion: without it, two entities naming each other would recurse
    // until the depth limit. Both ways out below overwrite it.
    memo[e] = kInProgress;
    if (!span) {
        // The value does not depend on the id, so references to different absent entities hash
        // alike.
        const HashLanes missing{0x9592b3fb4241c149ull, 0x9a184b0348c53cebull};
        memo[e] = missing;
        return missing;
    }
    std::string_view text = record;
    // Drops the "#12=" part so that the entity's own id stays out of the hash. An equals sign
    // after the first parenthesis belongs to an argument and cuts nothing.
    const std::size_t eq = record.find('=');
    const std::size_t paren = record.find('(');
    if (eq != std::string_view::npos && (paren == std::string_view::npos || eq < paren)) text = record.substr(eq + 1);

    HashLanes h{0x5e4939eba00d4f94ull, 0x41ba4427e404d2c1ull};
    std::size_t seg = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A doubled quote is an escaped quote, so 'it''s #5' stays one string and its #5 is
            // hashed as text, not followed as a reference.
            if (c == '\'') {
                if (i + 1 < text.size() && text[i + 1] == '\'') ++i;
                else in_string = false;
            }
            continue;
        }
        if (c == '\'') {
            in_string = true;
            continue;
        }
        if (c == '#' && i + 1 < text.size() && is_digit(text[i + 1])) {
            // Hashes the text since the previous reference and leaves the id out. For `F((#7,#8))`
            // the sequence is `F((`, the content of 7, `,`, the content of 8, then `))` after the
            // loop.
            h = hash_bytes(h, text.substr(seg, i - seg));
            std::size_t j = i + 1;
            std::uint64_t r = 0;
            while (j < text.size() && is_digit(text[j])) {
                r = r * 10 + static_cast<std::uint64_t>(text[j] - '0');
                if (r > UINT32_MAX) r = UINT32_MAX;  // not an id any file can hold: hashes as missing
                ++j;
            }
            // The call can insert into the memo and rehash it, so no iterator is held across it
            // and the result is stored by key at the end.
            const HashLanes ref = hash_entity_content(dec, static_cast<std::uint32_t>(r), memo, depth + 1);
            hash_step(h, 1);
            hash_step(h, ref.a);
            hash_step(h, ref.b);
            seg = j;
            // The loop's own increment then lands on the first character after the digits, so a
            // quote standing there is still seen.
            i = j - 1;
        }
    }
    h = hash_bytes(h, text.substr(seg));
    memo[e] = h;
    return h;
}

std::optional<InstanceSource> dedup_key(GeometryRouter& router, const DecodedEntity& item, EntityDecoder& decoder) {
    if (!router.dedups_items()) return std::nullopt;
    const IfcType t = item.ifc_type;
    const bool always = t == IfcType::IfcBooleanClippingResult || t == IfcType::IfcBooleanResult ||
                        t == IfcType::IfcExtrudedAreaSolid || t == IfcType::IfcFacetedBrep;
    const bool extra = t == IfcType::IfcPolygonalFaceSet || t == IfcType::IfcTriangulatedFaceSet ||
                       t == IfcType::IfcFaceBasedSurfaceModel || t == IfcType::IfcShellBasedSurfaceModel;
    if (!always && !(extra && env::dedup_extra())) return std::nullopt;
    // The router's memo carries over between items, so entities they share need hashing just once.
    const HashLanes content = hash_entity_content(decoder, item.id, router.content_hash_memo(), 0);
    // The same content can mesh differently under another detail level, unit scale or origin
    // offset, so these belong in the key.
    return combine_dedup_key(content, static_cast<std::uint8_t>(router.detail()), router.unit_scale(),
                             router.origin_offset());
}

namespace {

MappedInstance fingerprint_instance(InstanceSource fp) {
    MappedInstance inst;
    inst.source = fp;
    inst.mapping.reset();
    inst.instanceable = true;
    return inst;
}

}  // namespace

GeometryResult<Mesh> process_item_cached(GeometryRouter& router, const DecodedEntity& item, EntityDecoder& decoder) {
    // Mapped items take their own path and get no key here.
    if (item.ifc_type == IfcType::IfcMappedItem) return process_mapped_representation(router, item, decoder);
    const auto key = dedup_key(router, item, decoder);
    if (key && router.dedups_items()) {
        if (auto hit = router.find_dedup_entry(*key)) {
            // The stored mesh is const and shared, so the caller gets its own copy. It was stored
            // before its fingerprint instance was attached, which is why that is rebuilt here from
            // the fingerprint.
            Mesh copy = *hit->mesh;
            if (hit->fingerprint) copy.instance = fingerprint_instance(*hit->fingerprint);
            return copy;
        }
    }
    // A thread that missed the entry at the same time as another built a duplicate: its boolean
    // counts are dropped so the run reports what one thread would.
    boolean_stats::PendingCounts counts;
    auto mesh = process_item(router, item, decoder);
    if (!mesh) return mesh;
    const auto fp = mesh_fingerprint(*mesh);
    // Empty meshes are not stored, nor are results made once the CSG budget is exhausted; later
    // items with the same key then build their own.
    if (router.dedups_items() && key && !mesh->positions.empty() && !csg_budget_exhausted()) {
        auto entry = std::make_shared<DedupEntry>();
        entry->mesh = std::make_shared<const Mesh>(*mesh);
        entry->fingerprint = fp;
        if (!router.keep_dedup_entry(*key, std::move(entry))) counts.drop();
    }
    if (fp) mesh->instance = fingerprint_instance(*fp);
    return mesh;
}

}  // namespace brisel::geometry
