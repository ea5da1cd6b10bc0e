/*
 * Turns an indexed colour map record into a table of colours plus one colour index per face, then
 * answers two questions from that table. One answer is the single colour that stands for the whole
 * face set; the other is a set of meshes, one per used colour. Reading clamps each index into the
 * colour list, so the later steps can look colours up directly. The functions share no state, and
 * the split copies geometry out of the source mesh, which stays unchanged.
 */
#include "processing/style/indexed_colour.h"

#include <algorithm>
#include <cmath>

#include "core/util/float_cast.h"

namespace brisel::processing {
namespace {

using core::AttributeValue;

// Real, Integer, or a typed value (type name String then a Real or Integer).
std::optional<double> number_of(const AttributeValue& v) {
    if (auto r = v.as_real()) return *r;
    if (auto i = v.as_integer()) return static_cast<double>(*i);
    // The string test keeps a plain list of numbers from passing as a typed value.
    if (const AttributeValue::List* list = v.as_list();
        list != nullptr && list->size() >= 2 && (*list)[0].is_string()) {
        if (auto r = (*list)[1].as_real()) return *r;
        if (auto i = (*list)[1].as_integer()) return static_cast<double>(*i);
    }
    return std::nullopt;
}

}  // namespace

std::optional<FaceColorTable> read_face_color_table(const core::DecodedEntity& colour_map,
                                                    core::EntityDecoder& decoder) {
    // Attribute 1 is dereferenced below without a null test, so the count has to be checked first;
    // the second count check does the same for attribute 3.
    if (colour_map.attribute_count() < 2) return std::nullopt;
    auto mapped_to = colour_map.ref_at(0);
    if (!mapped_to) return std::nullopt;

    float opacity = 1.0f;
    if (auto o = number_of(*colour_map.get(1))) opacity = static_cast<float>(*o);
    // fmax and fmin ignore a NaN operand, so a NaN opacity ends as 0; an opacity that is absent or
    // not numeric stays 1.
    opacity = std::fmin(std::fmax(opacity, 0.0f), 1.0f);

    if (colour_map.attribute_count() < 4) return std::nullopt;
    auto colours_ref = colour_map.ref_at(2);
    const AttributeValue::List* index_list = colour_map.get(3)->as_list();
    if (!colours_ref || index_list == nullptr || index_list->empty()) return std::nullopt;

    auto colours = decoder.decode_by_id(*colours_ref);
    if (!colours) return std::nullopt;
    const AttributeValue* colour_list_value = colours->get(0);
    const AttributeValue::List* colour_list = colour_list_value ? colour_list_value->as_list() : nullptr;
    if (colour_list == nullptr) return std::nullopt;

    FaceColorTable table;
    table.mapped_to = *mapped_to;
    for (const AttributeValue& entry : *colour_list) {
        const AttributeValue::List* rgb = entry.as_list();
        if (rgb == nullptr || rgb->size() < 3) continue;
        auto r = number_of((*rgb)[0]);
        auto g = number_of((*rgb)[1]);
        auto b = number_of((*rgb)[2]);
        if (!r || !g || !b) continue;
        table.colors.push_back(Color{static_cast<float>(*r), static_cast<float>(*g), static_cast<float>(*b), opacity});
    }
    // Has to come before the subtraction below, which would wrap around on an empty list.
    if (table.colors.empty()) return std::nullopt;

    const std::uint64_t last = table.colors.size() - 1;
    table.color_indices.reserve(index_list->size());
    for (const AttributeValue& member : *index_list) {
        // File indices count from 1. With three colours, 1 gives 0, 3 gives 2, 7 is cut to 2, and
        // 0 or a negative gives 0. A member that is no number keeps the 1 and so takes the first
        // colour, which leaves one entry per face. Raising to 1 before subtracting also avoids
        // overflow at the lowest integer.
        std::int64_t v = 1;
        if (auto r = member.as_real()) v = core::saturating_cast<std::int64_t>(*r);
        else if (auto i = member.as_integer()) v = *i;
        const std::uint64_t index = static_cast<std::uint64_t>(std::max<std::int64_t>(v, 1) - 1);
        table.color_indices.push_back(std::min(index, last));
    }
    return table;
}

// Sorts a copy of the indices and measures runs of equal values: 2,0,2,1,0 becomes 0,0,1,2,2,
// where 0 and 2 tie and 0 wins. Without indices the first colour is taken, without colours a light
// grey.
Color dominant_color(const FaceColorTable& table) {
    std::uint64_t best = 0;
    if (!table.color_indices.empty()) {
        std::vector<std::uint64_t> sorted = table.color_indices;
        std::sort(sorted.begin(), sorted.end());
        std::size_t best_count = 0;
        for (std::size_t i = 0; i < sorted.size();) {
            std::size_t j = i;
            while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
            if (j - i > best_count) {  // strictly more: ties keep the lowest index
                best_count = j - i;
                best = sorted[i];
            }
            i = j;
        }
    }
    if (best >= table.colors.size()) return Color{0.8f, 0.8f, 0.8f, 1.0f};
    return table.colors[best];
}

std::optional<std::vector<ColorGroup>> split_by_color_index(const geometry::Mesh& source, const FaceColorTable& table) {
    const std::size_t n = source.indices.size();
    // Triangle t takes its colour from entry t, so the counts must agree; one or two leftover
    // indices after the last full triangle are ignored.
    if (n < 3 || n / 3 != table.color_indices.size()) return std::nullopt;

    std::vector<std::uint64_t> sorted = table.color_indices;
    std::sort(sorted.begin(), sorted.end());
    if (std::unique(sorted.begin(), sorted.end()) - sorted.begin() < 2) return std::nullopt;

    // Normals are read at the same offsets as positions, so they are carried over only when both
    // arrays have equal length.
    const bool with_normals = source.normals.size() == source.positions.size();
    std::vector<geometry::Mesh> groups(table.colors.size());
    for (std::size_t t = 0; t < n / 3; ++t) {
        const std::uint64_t c = table.color_indices[t];
        if (c >= groups.size()) continue;  // tables we build never hold such an index
        const std::uint32_t* tri = &source.indices[3 * t];
        // A vertex needs its third coordinate inside the array: vertex 5 reads up to float 17, so
        // 18 are required. The product is taken in 64 bits so that a large index cannot wrap; a
        // failing triangle is dropped alone.
        bool in_range = true;
        for (int k = 0; k < 3; ++k)
            if (3 * static_cast<std::uint64_t>(tri[k]) + 2 >= source.positions.size()) in_range = false;
        if (!in_range) continue;
        geometry::Mesh& g = groups[c];
        for (int k = 0; k < 3; ++k) {
            const std::size_t v = 3 * static_cast<std::size_t>(tri[k]);
            // Taken before the insert, so it is the new vertex's own number. Corners are not
            // shared: two triangles with a common edge give six vertices, numbered 0 to 5.
            const auto next = static_cast<std::uint32_t>(g.positions.size() / 3);
            g.positions.insert(g.positions.end(), source.positions.begin() + v, source.positions.begin() + v + 3);
            if (with_normals)
                g.normals.insert(g.normals.end(), source.normals.begin() + v, source.normals.begin() + v + 3);
            g.indices.push_back(next);
        }
    }

    std::vector<ColorGroup> parts;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (groups[k].indices.empty()) continue;
        geometry::Mesh& g = groups[k];
        g.origin = source.origin;
        g.transform = source.transform;
        // These are the bounds of the whole source, so they can be larger than the part's own
        // geometry.
        g.local_bounds = source.local_bounds;
        g.origin_shift_applied = source.origin_shift_applied;
        parts.push_back(ColorGroup{table.colors[k], std::move(g)});
    }
    // Dropped triangles can empty a group, so two distinct indices in the table do not guarantee
    // two parts.
    if (parts.size() < 2) return std::nullopt;
    return parts;
}

}  // namespace brisel::processing
