#pragma once
// Entity names of older IFC releases (standard-case entities, door and window styles, old
// building-element supertypes) mapped onto current types, and the per-name test whether records
// of a type may carry geometry.

#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/types/ifc_type.h"

namespace brisel::core {

struct LegacyAlias {
    IfcType type;
    bool geometry_bearing = false;
};

// The row for an exact upper-case legacy name, or none (lower-case input finds nothing).
std::optional<LegacyAlias> legacy_alias(std::string_view upper_name);

// Whether records of the named type (any letter case, legacy names included) may carry geometry.
// Answers are cached process-wide per upper-cased name.
bool has_geometry_by_name(std::string_view name);

// The uncached rule behind has_geometry_by_name, for an ASCII-upper-cased name.
bool compute_geometry_bearing(std::string_view upper_name);

// A name -> answer cache behind one reader-writer lock. Bounded: names that could never be
// type names (longer than kMaxKeyBytes) are not stored, and once it holds max_entries names new
// names are answered without being stored, so crafted files cannot grow it without limit.
class GeometryNameCache {
public:
    static constexpr std::size_t kMaxKeyBytes = 64;
    explicit GeometryNameCache(std::size_t max_entries) : max_entries_(max_entries) {}

    bool lookup_or_compute(std::string_view name);
    std::size_t size() const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, bool, Hash, std::equal_to<>> map_;
    std::size_t max_entries_;
};

// The process-wide cache used by has_geometry_by_name (created on first use).
GeometryNameCache& geometry_name_cache();
inline constexpr std::size_t kGeometryNameCacheEntries = 4096;

}  // namespace brisel::core
