// The compact entity store of a very large file and the per-element properties answered from a
// per-file index.
#include "shell/native_store/store_commands.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "shell/base/env.h"
#include "shell/model/opened_model.h"
#include "shell/native_store/store_scan.h"

namespace brisel::shell {

using core::IfcType;
using platform::CommandReply;

// put_u32 and the count patch in get_native_store copy integers straight from memory, so the blob
// is little-endian only on such a host.
static_assert(std::endian::native == std::endian::little, "the store blob is written in host byte order");

namespace {

constexpr std::uint32_t kStoreMagic = 0x42525354;
constexpr std::uint32_t kStoreVersion = 2;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + 4);
}

// An absent text and an empty one both become a zero length, so a reader of the blob cannot tell
// them apart.
void put_text(std::vector<std::uint8_t>& out, const std::optional<std::string>& s) {
    if (!s) return put_u32(out, 0);
    put_u32(out, static_cast<std::uint32_t>(s->size()));
    out.insert(out.end(), s->begin(), s->end());
}

}  // namespace

// Record layout: id, one flag byte, then five length-prefixed texts in this fixed order. Bit 1 is
// geometry, 2 property sets, 4 quantity sets, so a product with geometry and only property sets
// gets 3. A change here changes the blob format.
void write_store_entity(std::vector<std::uint8_t>& blob, std::uint32_t& count, const StoreEntity& e) {
    put_u32(blob, e.express_id);
    std::uint8_t flags = e.geometry_flag;
    if (!e.property_sets.empty()) flags |= 2;
    if (!e.quantity_sets.empty()) flags |= 4;
    blob.push_back(flags);
    put_text(blob, e.type_name);
    put_text(blob, e.global_id);
    put_text(blob, e.name);
    put_text(blob, e.description);
    put_text(blob, e.object_type);
    ++count;
}

CommandReply get_native_store(const std::string& path) {
    auto model = open_model(path);
    if (!model) return CommandReply::error(model.error());
    const std::string_view content = (*model)->bytes();
    core::EntityDecoder decoder(content, (*model)->index());
    const processing::ModelRelations& relations = (*model)->relations();

    std::vector<std::uint8_t> blob;
    put_u32(blob, kStoreMagic);
    put_u32(blob, kStoreVersion);
    // Placeholder for the entity count, which is known only after the scan. Magic and version take
    // bytes 0 to 7, so it sits at offset 8, where the memcpy below overwrites it.
    put_u32(blob, 0);
    put_u32(blob, relations.project_id);
    std::uint32_t count = 0;
    for_each_listed_entity(content, decoder, relations, [&](const ListedEntity& le) {
        StoreEntity e;
        e.type_name = std::string(le.type.name());
        // Only whether the sets are empty reaches the blob, as flag bits; their contents are
        // answered per element by get_native_properties.
        e.property_sets = le.sets.property_sets;
        e.quantity_sets = le.sets.quantity_sets;
        e.global_id = le.global_id;
        e.name = le.name;
        e.description = le.description;
        e.object_type = le.object_type;
        e.express_id = le.express_id;
        e.geometry_flag = le.has_geometry ? 1 : 0;
        write_store_entity(blob, count, e);
    });
    std::memcpy(blob.data() + 8, &count, 4);
    const processing::ParentChildEdges& edges = relations.spatial;
    // The spatial edges follow the last entity record: the number of parents, then for each parent
    // its id, its child count and the child ids. Parents are written in vector order, and each
    // needs an entry in children because at() throws without one.
    put_u32(blob, static_cast<std::uint32_t>(edges.parents.size()));
    for (std::uint32_t parent : edges.parents) {
        const auto& children = edges.children.at(parent);
        put_u32(blob, parent);
        put_u32(blob, static_cast<std::uint32_t>(children.size()));
        for (std::uint32_t c : children) put_u32(blob, c);
    }
    if (is_auto_open())
        std::fprintf(stderr, "[native-store] products=%u spatial_edges=%zu payload=%zu bytes\n", count,
                     edges.parents.size(), blob.size());
    return CommandReply::bytes(std::move(blob));
}

// ---- element properties ----

std::uint8_t property_value_kind(std::string_view type_name) {
    if (type_name.empty()) return 0;
    std::string upper(type_name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The first match wins, so the order matters. IFCCOUNTMEASURE must meet COUNT before MEASURE
    // to give 2, and IFCCONTEXTDEPENDENTMEASURE must meet MEASURE before the TEXT inside CONTEXT
    // to give 1. IFCLABEL matches nothing and gives 5.
    static constexpr std::pair<std::string_view, std::uint8_t> kTests[] = {
        {"BOOLEAN", 3}, {"LOGICAL", 4}, {"INTEGER", 2}, {"COUNT", 2},      {"REAL", 1},
        {"MEASURE", 1}, {"NUMBER", 1},  {"RATIO", 1},   {"IDENTIFIER", 6}, {"TEXT", 7},
    };
    for (const auto& [needle, code] : kTests)
        if (upper.find(needle) != std::string::npos) return code;
    return 5;
}

// "Length" has no line of its own: it shares 0 with unknown kinds.
std::uint8_t quantity_kind_code(std::string_view kind) {
    if (kind == "Area") return 1;
    if (kind == "Volume") return 2;
    if (kind == "Count") return 3;
    if (kind == "Weight") return 4;
    if (kind == "Time") return 5;
    return 0;
}

namespace {

// Shortest text that reads back to the same double; integral values keep ".0".
std::string quantity_number_text(double v) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(v)) return "null";
    return nlohmann::json(v).dump();
}

std::string json_string(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace

// Property values are written as JSON strings even when numeric, quantity values as bare numbers.
// A property Height of "2.5" with type IFCREAL becomes {"name":"Height","type":1,"value":"2.5"}.
std::string properties_reply_text(const CollectedSets& sets) {
    std::string out = "{\"propertySets\":[";
    for (std::size_t i = 0; i < sets.property_sets.size(); ++i) {
        const auto& ps = sets.property_sets[i];
        if (i) out += ',';
        out += "{\"name\":" + json_string(ps.name) + ",\"properties\":[";
        for (std::size_t j = 0; j < ps.properties.size(); ++j) {
            const auto& p = ps.properties[j];
            if (j) out += ',';
            out += "{\"name\":" + json_string(p.name) +
                   ",\"type\":" + std::to_string(property_value_kind(p.type_name)) +
                   ",\"value\":" + json_string(p.value) + "}";
        }
        out += "]}";
    }
    out += "],\"quantitySets\":[";
    for (std::size_t i = 0; i < sets.quantity_sets.size(); ++i) {
        const auto& qs = sets.quantity_sets[i];
        if (i) out += ',';
        out += "{\"name\":" + json_string(qs.name) + ",\"quantities\":[";
        for (std::size_t j = 0; j < qs.quantities.size(); ++j) {
            const auto& q = qs.quantities[j];
            if (j) out += ',';
            out += "{\"name\":" + json_string(q.name) + ",\"type\":" + std::to_string(quantity_kind_code(q.kind)) +
                   ",\"value\":" + quantity_number_text(q.value) + "}";
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

namespace {

// The file's identity as well as its path: an edited file gets a new index instead of the
// replies of its old version.
struct PropertyCache {
    std::mutex mutex;
    // Shared pointers let a caller go on reading an index after its entry was evicted. Every
    // access to this queue needs the mutex.
    std::deque<std::pair<FileIdentity, std::shared_ptr<const PropertyIndex>>> entries;  // oldest first
};

PropertyCache& property_cache() {
    static PropertyCache c;
    return c;
}

}  // namespace

// The lock is held for the lookup and the insertion but not for the slow build between them. Two
// threads that miss together may both build the index; the later insertion then replaces the
// earlier one.
tl::expected<std::shared_ptr<const PropertyIndex>, std::string> property_index_for(const std::string& path) {
    auto& cache = property_cache();
    // The identity is taken before the file is opened, so if the file changes in between, the
    // index is filed under the old identity and later lookups miss it. Without an identity the
    // index is built and returned but not cached.
    const auto key = path.find('\0') == std::string::npos ? file_identity(path) : std::nullopt;
    if (key) {
        std::lock_guard lock(cache.mutex);
        for (const auto& [k, index] : cache.entries)
            if (k == *key) return index;
    }
    auto model = open_model(path);
    if (!model) return tl::unexpected(model.error());
    const std::string_view content = (*model)->bytes();
    auto index = std::make_shared<PropertyIndex>();
    {
        core::EntityDecoder decoder(content, (*model)->index());
        for_each_listed_entity(content, decoder, (*model)->relations(), [&](const ListedEntity& le) {
            // Entities without sets are left out to keep the index small; get_native_properties
            // supplies the empty reply for them.
            if (le.sets.property_sets.empty() && le.sets.quantity_sets.empty()) return;
            (*index)[le.express_id] = properties_reply_text(le.sets);
        });
    }
    if (is_auto_open())
        std::fprintf(stderr, "[native-props] indexed %zu entities from %s\n", index->size(), path.c_str());
    if (key) {
        std::lock_guard lock(cache.mutex);
        // Matching by path alone removes both an index of an earlier state of the file and a
        // duplicate from a parallel build. Eviction then leaves at most 7 entries, so the new one
        // makes 8. A cache hit does not move an entry, so age means insertion order, not last use.
        std::erase_if(cache.entries, [&](const auto& e) { return e.first.path == key->path; });
        while (cache.entries.size() >= kMaxPropertyIndexes) cache.entries.pop_front();
        cache.entries.emplace_back(*key, index);
    }
    return index;
}

CommandReply get_native_properties(const std::string& path, std::uint32_t express_id) {
    auto index = property_index_for(path);
    if (!index) return CommandReply::error(index.error());
    auto it = (*index)->find(express_id);
    // An unknown id and an entity without sets get the same empty reply, not an error.
    if (it == (*index)->end()) return CommandReply::json_text("{\"propertySets\":[],\"quantitySets\":[]}");
    return CommandReply::json_text(it->second);
}

}  // namespace brisel::shell
