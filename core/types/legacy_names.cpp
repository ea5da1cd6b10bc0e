/*
 * Translates retired entity names into current types and decides from a name alone whether its
 * records may carry geometry. Names in any letter case are first folded to ASCII upper case,
 * because the alias table matches exactly. Both the type lookup and the geometry rule try that
 * table before the general recogniser. The cache in front of the rule is the only mutable shared
 * state, and its lock is not held while the rule runs.
 */
#include "core/types/legacy_names.h"

#include <array>
#include <mutex>

namespace brisel::core {
namespace {

struct Row {
    std::string_view name;
    IfcType type;
    bool geometry_bearing;
};

// Each flag equals the geometry rule applied to the row's target (checked by a test).
constexpr std::array<Row, 21> kLegacyRows{{
    {"IFCPROXY", IfcType::IfcBuildingElementProxy, true},
    {"IFCDOORSTYLE", IfcType::IfcDoorType, false},
    {"IFCWINDOWSTYLE", IfcType::IfcWindowType, false},
    {"IFCVOIDSTRATUM", IfcType::IfcGeotechnicalStratum, true},
    {"IFCSOLIDSTRATUM", IfcType::IfcGeotechnicalStratum, true},
    {"IFCWATERSTRATUM", IfcType::IfcGeotechnicalStratum, true},
    {"IFCBUILDINGELEMENT", IfcType::IfcBuiltElement, true},
    {"IFCBUILDINGELEMENTTYPE", IfcType::IfcBuiltElementType, false},
    {"IFCBEAMSTANDARDCASE", IfcType::IfcBeam, true},
    {"IFCCOLUMNSTANDARDCASE", IfcType::IfcColumn, true},
    {"IFCDOORSTANDARDCASE", IfcType::IfcDoor, true},
    {"IFCMEMBERSTANDARDCASE", IfcType::IfcMember, true},
    {"IFCOPENINGSTANDARDCASE", IfcType::IfcOpeningElement, true},
    {"IFCPLATESTANDARDCASE", IfcType::IfcPlate, true},
    {"IFCSLABSTANDARDCASE", IfcType::IfcSlab, true},
    {"IFCSLABELEMENTEDCASE", IfcType::IfcSlab, true},
    {"IFCWALLELEMENTEDCASE", IfcType::IfcWall, true},
    {"IFCWINDOWSTANDARDCASE", IfcType::IfcWindow, true},
    {"IFCEQUIPMENTELEMENT", IfcType::IfcDistributionElement, true},
    {"IFCELECTRICALDISTRIBUTIONPOINT", IfcType::IfcDistributionElement, true},
    {"IFCPRESENTATIONSTYLEASSIGNMENT", IfcType::IfcPresentationStyle, false},
}};

bool has_lower_ascii(std::string_view s) {
    for (char c : s)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

// Upper-cases exactly the bytes a..z; borrows the name when there is nothing to change.
std::string_view ascii_upper(std::string_view name, std::string& storage) {
    // The returned view points into either name or storage, so both must outlive it. Bytes outside
    // a..z, including those of multi-byte UTF-8 characters, stay as they are.
    if (!has_lower_ascii(name)) return name;
    storage.assign(name);
    for (char& c : storage)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return storage;
}

}  // namespace

std::optional<LegacyAlias> legacy_alias(std::string_view upper_name) {
    for (const Row& r : kLegacyRows)
        if (r.name == upper_name) return LegacyAlias{r.type, r.geometry_bearing};
    return std::nullopt;
}

IfcType IfcType::from_name(std::string_view name) {
    std::string storage;
    const std::string_view upper = ascii_upper(name, storage);
    if (auto row = legacy_alias(upper)) return row->type;
    // Non-ASCII letters are still in their original case here; from_str upper-cases them before
    // matching or taking the checksum.
    return from_str(upper);
}

bool compute_geometry_bearing(std::string_view upper_name) {
    if (auto row = legacy_alias(upper_name)) return row->geometry_bearing;
    const IfcType t = IfcType::from_str(upper_name);
    // With no supertype chain to follow, the prefix decides: IFCREINFORCINGX gives true, IFCFOO
    // false. The match is case-sensitive, hence the need for upper-case input.
    if (t.is_unknown()) return upper_name.starts_with("IFCREINFORCING") || upper_name.starts_with("IFCREINFORCED");
    if (!t.is_subtype_of(IfcType::IfcProduct)) return false;
    // These spatial types must be accepted before the last line, which rejects the rest of the
    // IfcSpatialElement branch, such as IfcBuildingStorey. IfcWall is a product outside that
    // branch and gives true.
    if (t.is_subtype_of(IfcType::IfcSpace) || t.is_subtype_of(IfcType::IfcSite) ||
        t.is_subtype_of(IfcType::IfcSpatialZone))
        return true;
    return !t.is_subtype_of(IfcType::IfcSpatialElement);
}

bool GeometryNameCache::lookup_or_compute(std::string_view name) {
    std::string storage;
    const std::string_view upper = ascii_upper(name, storage);
    {
        std::shared_lock lock(mutex_);
        if (auto it = map_.find(upper); it != map_.end()) return it->second;
    }
    // Computed with no lock held; two threads missing on one name insert the same answer.
    const bool answer = compute_geometry_bearing(upper);
    if (upper.size() <= kMaxKeyBytes) {
        std::unique_lock lock(mutex_);
        // Another thread may have stored the name since the shared lock was released, so it is
        // looked up again. The key is copied because upper may view the caller's buffer.
        if (auto it = map_.find(upper); it != map_.end()) it->second = answer;
        else if (map_.size() < max_entries_) map_.emplace(std::string(upper), answer);
    }
    return answer;
}

std::size_t GeometryNameCache::size() const {
    std::shared_lock lock(mutex_);
    return map_.size();
}

GeometryNameCache& geometry_name_cache() {
    // A function-local static is initialised once even when several threads arrive together.
    static GeometryNameCache cache(kGeometryNameCacheEntries);
    return cache;
}

bool has_geometry_by_name(std::string_view name) { return geometry_name_cache().lookup_or_compute(name); }

}  // namespace brisel::core
