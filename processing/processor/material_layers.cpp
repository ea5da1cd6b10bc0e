/*
 * Turns material associations into a table from element id to layer set usage. Each association is
 * first read into a plain value and then entered into the map, and this split lets large inputs be
 * read in parallel while entering stays serial. Entering in file order makes the result equal to
 * that of the serial loop, where the first usable usage of an element wins. A usage that cannot be
 * read fully is entered as an empty entry, which a later usable one may replace.
 */
#include "processing/processor/material_layers.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace brisel::processing {
namespace {

using core::IfcKind;
using core::IfcType;

// The upper-casing makes later comparisons ignore case. The cast to unsigned char is needed
// because `toupper` is undefined for negative values. An empty result equals no literal, so
// callers reject it along with unknown words.
std::optional<std::string> upper_enum(const core::DecodedEntity& e, std::size_t i) {
    const core::AttributeValue* v = e.get(i);
    if (v == nullptr || !v->is_enum()) return std::nullopt;
    std::string s = *v->as_enum();
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::optional<MaterialLayerUsage> read_usage(std::uint32_t material_id, core::EntityDecoder& decoder) {
    auto usage = decoder.decode_by_id(material_id);
    if (!usage || usage->ifc_type != IfcType(IfcKind::IfcMaterialLayerSetUsage)) return std::nullopt;
    auto set_id = usage->ref_at(0);
    if (!set_id) return std::nullopt;

    MaterialLayerUsage u;
    const auto direction = upper_enum(*usage, 1);
    if (direction == "AXIS1") u.axis = 0;
    else if (direction == "AXIS2") u.axis = 1;
    else if (direction == "AXIS3") u.axis = 2;
    else return std::nullopt;
    const auto sense = upper_enum(*usage, 2);
    if (sense == "POSITIVE") u.sense = 1.0;
    else if (sense == "NEGATIVE") u.sense = -1.0;
    else return std::nullopt;
    u.offset = usage->as_float(3).value_or(0.0);

    auto set = decoder.decode_by_id(*set_id);
    if (!set || set->ifc_type != IfcType(IfcKind::IfcMaterialLayerSet)) return std::nullopt;
    auto layer_ids = set->attr_ref_ids(0);
    if (!layer_ids) return std::nullopt;
    for (std::uint32_t layer_id : *layer_ids) {
        auto layer = decoder.decode_by_id(layer_id);
        // One unreadable layer rejects the whole usage, since leaving it out would shift the
        // layers behind it.
        if (!layer || layer->ifc_type != IfcType(IfcKind::IfcMaterialLayer)) return std::nullopt;
        const std::uint32_t material = layer->ref_at(0).value_or(0);
        auto thickness = layer->as_float(1);
        // A layer with a missing, zero, negative or non-finite thickness is passed over.
        // Thicknesses 0.1, 0 and 0.05 leave two layers and a usable result; 0.1 and 0 leave one,
        // which is not enough to slice by.
        if (thickness && std::isfinite(*thickness) && *thickness > 0) u.layers.emplace_back(*thickness, material);
    }
    if (u.layers.size() < 2) return std::nullopt;
    return u;
}

// What one IfcRelAssociatesMaterial says: its usage (none when unusable) for the related objects.
struct AssociatedUsage {
    std::optional<MaterialLayerUsage> usage;
    std::vector<std::uint32_t> related;
};

// Touches no shared map, so blocks can call it at the same time with their own decoders. A
// relation without a readable list of objects returns an empty `related`, and nothing is entered
// for it.
AssociatedUsage read_association(const RelationSpan& association, core::EntityDecoder& decoder) {
    auto relation = decoder.decode_at(association.start, association.end);
    if (!relation || relation->attribute_count() <= 5) return {};
    auto material = relation->ref_at(5);
    auto related = relation->attr_ref_ids(4);
    const core::AttributeValue* related_value = relation->get(4);
    if (!material || related_value == nullptr || !related_value->is_list() || !related) return {};
    return {read_usage(*material, decoder), std::move(*related)};
}

void enter_usage(MaterialLayerUsageMap& map, const AssociatedUsage& a) {
    for (std::uint32_t id : a.related) {
        auto it = map.find(id);
        // An empty entry does not block: if the first association of an element is unusable and
        // the second usable, the second replaces it, and a third is then ignored.
        if (it != map.end() && it->second) continue;  // the first usable usage wins
        map[id] = a.usage;
    }
}

// Below this many associations the caller's decoder reads them all.
constexpr std::size_t kParallelAssociations = 512;

}  // namespace

void read_material_layer_usage(MaterialLayerUsageMap& map, const RelationSpan& association,
                               core::EntityDecoder& decoder) {
    enter_usage(map, read_association(association, decoder));
}

MaterialLayerUsageMap collect_material_layer_usages(const std::vector<RelationSpan>& associations,
                                                    core::EntityDecoder& decoder, unsigned workers) {
    MaterialLayerUsageMap map;
    const std::size_t n = associations.size();
    if (workers == 1 || n < kParallelAssociations) {
        for (const RelationSpan& a : associations) read_material_layer_usage(map, a, decoder);
        return map;
    }
    // Read in blocks, each on a decoder of its own, then entered in file order.
    const unsigned threads = workers == 0 ? static_cast<unsigned>(tbb::this_task_arena::max_concurrency()) : workers;
    // Blocks hold at least 128 associations, and there are at most four per thread to even out the
    // load. With 1000 associations and 8 threads this is min(7, 32) = 7 blocks.
    const std::size_t blocks = std::min<std::size_t>(n / (kParallelAssociations / 4), std::size_t{threads} * 4);
    std::vector<std::vector<AssociatedUsage>> read(blocks);
    const std::shared_ptr<const core::EntityIndex> index = decoder.index();
    const auto run = [&] {
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
            core::EntityDecoder local(decoder.content(), index);
            // Each block ends where the next begins, so no association is skipped or read twice.
            // For 1000 in 7 blocks the first is 0 to 142 and the second 142 to 285, ends excluded.
            const std::size_t first = n * b / blocks, end = n * (b + 1) / blocks;
            read[b].reserve(end - first);
            for (std::size_t i = first; i < end; ++i) read[b].push_back(read_association(associations[i], local));
        });
    };
    // Isolated: a caller inside a pool job must not run another job while it waits.
    if (workers == 0) {
        tbb::this_task_arena::isolate(run);
    } else {
        // Here `workers` is at least 2, and an arena of that size caps the threads that take part.
        tbb::task_arena arena(static_cast<int>(workers));
        arena.execute(run);
    }
    for (const auto& block : read)
        for (const AssociatedUsage& a : block) enter_usage(map, a);
    return map;
}

// An element with an empty entry counts as having no usage, so testing for the key alone would not
// do.
bool has_material_layer_usage(const MaterialLayerUsageMap& map, std::uint32_t element_id) {
    auto it = map.find(element_id);
    return it != map.end() && it->second.has_value();
}

}  // namespace brisel::processing
