#include "processing/style/style_index.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <iterator>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "core/raw_record.h"
#include "core/util/unicode_space.h"
#include "processing/entity_lookup.h"
#include "processing/relations/record_blocks.h"

namespace brisel::processing {
namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcKind;
using core::IfcType;

std::optional<DecodedEntity> decode_span(EntityDecoder& decoder, std::uint64_t start, std::uint64_t end) {
    auto e = decoder.decode_at(start, end);
    if (!e) return std::nullopt;
    return std::move(*e);
}

// A record of a style chain, read past the decoder's cache: on large models most chains belong to
// one styled item alone, and filling the cache with them cost more than reading them; the shared
// ones are met once per block through the memos of BlockStyleCache.
std::optional<DecodedEntity> decode_style_record(EntityDecoder& decoder, std::uint32_t id) {
    const auto span = decoder.span_of(id);
    if (!span) return std::nullopt;
    auto e = decoder.decode_at_uncached(span->start, span->end);
    if (!e) return std::nullopt;
    return std::move(*e);
}

bool is_list_at(const DecodedEntity& e, std::size_t i) {
    const AttributeValue* v = e.get(i);
    return v != nullptr && v->is_list();
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::optional<Color> color_rgb(EntityDecoder& decoder, std::uint32_t id) {
    auto e = decode_style_record(decoder, id);
    if (!e || e->ifc_type != IfcType(IfcKind::IfcColourRgb)) return std::nullopt;
    auto component = [&](std::size_t i) {
        auto v = e->as_float(i);
        return v ? static_cast<float>(*v) : 0.8f;
    };
    return Color{component(1), component(2), component(3), 1.0f};
}

struct SurfaceColor {
    Color color;
    bool has_diffuse = false;
    Color diffuse;
};

// The colour one member of a surface style's list gives: none unless it is a shading or
// rendering with a colour.
std::optional<SurfaceColor> shading_color(EntityDecoder& decoder, std::uint32_t member_id) {
    auto shading = decode_style_record(decoder, member_id);
    if (!shading) return std::nullopt;
    const bool rendering = shading->ifc_type == IfcType(IfcKind::IfcSurfaceStyleRendering);
    if (!rendering && shading->ifc_type != IfcType(IfcKind::IfcSurfaceStyleShading)) return std::nullopt;
    auto surface_ref = shading->ref_at(0);
    if (!surface_ref) return std::nullopt;
    auto rgb = color_rgb(decoder, *surface_ref);
    if (!rgb) return std::nullopt;

    float alpha = 1.0f;
    if (auto t = shading->as_float(1)) alpha = static_cast<float>(1.0 - *t);
    // Clamp keeps NaN out of the result: fmin/fmax ignore it and give a bound.
    alpha = std::fmin(std::fmax(alpha, 0.0f), 1.0f);

    SurfaceColor out{Color{rgb->r, rgb->g, rgb->b, alpha}, false, Color{}};
    if (rendering) {
        auto diffuse_ref = shading->attribute_count() >= 3 ? shading->ref_at(2) : std::nullopt;
        if (diffuse_ref) {
            if (auto d = color_rgb(decoder, *diffuse_ref)) {
                if (d->r != rgb->r || d->g != rgb->g || d->b != rgb->b) {
                    out.has_diffuse = true;
                    out.diffuse = Color{d->r, d->g, d->b, alpha};
                }
            }
        } else if (auto f = shading->as_float(2)) {
            const float factor = static_cast<float>(std::fmin(std::fmax(*f, 0.0), 1.0));
            out.color.r *= factor;
            out.color.g *= factor;
            out.color.b *= factor;
        }
    }
    return out;
}

// The colour of a decoded surface style: that of its first member that gives one. `Cache`
// answers shading_color, remembering it (many styles share one rendering).
template <class Cache>
std::optional<SurfaceColor> surface_style_color(EntityDecoder& decoder, const DecodedEntity& style, Cache& cache) {
    if (style.ifc_type != IfcType(IfcKind::IfcSurfaceStyle) || style.attribute_count() < 3 || !is_list_at(style, 2))
        return std::nullopt;
    for (const AttributeValue& member : *style.get(2)->as_list()) {
        auto member_id = member.as_entity_ref();
        if (!member_id) continue;
        if (auto color = cache.shading_color(decoder, *member_id)) return color;
    }
    return std::nullopt;
}

// Style id -> its name, so that every item of one style shares one text, also when the items
// are resolved on several threads. In shards, so that threads naming different styles seldom
// wait for each other.
class StyleNames {
public:
    template <class Make>
    core::SharedText get(std::uint32_t style_id, Make&& make) {
        Shard& shard = shards_[(std::uint64_t{style_id} * 0x9E3779B97F4A7C15ull) >> (64 - kShardBits)];
        std::lock_guard lock(shard.mutex);
        auto known = shard.names.find(style_id);
        if (known == shard.names.end()) known = shard.names.emplace(style_id, make()).first;
        return known->second;
    }

private:
    static constexpr unsigned kShardBits = 6;
    struct Shard {
        std::mutex mutex;
        IdKeyedMap<core::SharedText> names;
    };
    std::array<Shard, std::size_t{1} << kShardBits> shards_;
};

// What one block (one thread at a time) keeps while it resolves styles: the run's name table,
// the colour of each shading it read and the outcome of each surface style.
struct BlockStyleCache {
    StyleNames* shared = nullptr;
    IdKeyedMap<std::optional<SurfaceColor>> shadings;
    IdKeyedMap<std::optional<ItemStyle>> surface_styles;

    template <class Make>
    core::SharedText name(std::uint32_t style_id, Make&& make) {
        return shared->get(style_id, std::forward<Make>(make));
    }
    std::optional<SurfaceColor> shading_color(EntityDecoder& decoder, std::uint32_t member_id) {
        auto known = shadings.find(member_id);
        if (known == shadings.end())
            known = shadings.emplace(member_id, processing::shading_color(decoder, member_id)).first;
        return known->second;
    }
};

core::SharedText style_name(const DecodedEntity& style) {
    if (const AttributeValue* a = style.get(0); a != nullptr && a->is_string()) {
        const std::string_view trimmed = core::trim_unicode_white_space(*a->as_string());
        if (!trimmed.empty() && trimmed != "$" && !equals_ascii_ci(trimmed, "unnamed") &&
            !equals_ascii_ci(trimmed, "<unnamed>"))
            return core::SharedText(trimmed);
    }
    return std::nullopt;
}

std::optional<ItemStyle> read_surface_style(EntityDecoder& decoder, std::uint32_t style_id, BlockStyleCache& cache) {
    auto style = decode_style_record(decoder, style_id);
    if (!style) return std::nullopt;
    const core::SharedText name = cache.name(style_id, [&] { return style_name(*style); });
    auto color = surface_style_color(decoder, *style, cache);
    if (!color) return std::nullopt;
    return ItemStyle{name, color->color, color->has_diffuse, color->diffuse};
}

std::optional<ItemStyle> resolve_surface_style(EntityDecoder& decoder, std::uint32_t style_id, BlockStyleCache& cache) {
    auto known = cache.surface_styles.find(style_id);
    if (known == cache.surface_styles.end())
        known = cache.surface_styles.emplace(style_id, read_surface_style(decoder, style_id, cache)).first;
    return known->second;
}

std::optional<ItemStyle> styled_item_style(EntityDecoder& decoder, const DecodedEntity& styled_item,
                                           BlockStyleCache& names) {
    if (styled_item.attribute_count() < 2 || !is_list_at(styled_item, 1)) return std::nullopt;
    for (std::uint32_t s : refs_of(styled_item.get(1))) {
        auto entry = decode_style_record(decoder, s);
        if (!entry) continue;
        // A presentation style assignment lists its styles in attribute 0.
        if (entry->attribute_count() >= 1 && is_list_at(*entry, 0)) {
            for (std::uint32_t inner : refs_of(entry->get(0)))
                if (auto style = resolve_surface_style(decoder, inner, names)) return style;
        }
        if (auto style = resolve_surface_style(decoder, s, names)) return style;
    }
    return std::nullopt;
}

void index_styled_item(ItemStyleMap& item_styles, EntityDecoder& decoder, const DecodedEntity& styled_item,
                       std::uint32_t item, BlockStyleCache& names) {
    if (item_styles.contains(item)) return;
    if (auto style = styled_item_style(decoder, styled_item, names)) item_styles.emplace(item, std::move(*style));
}

using core::raw_record::PlainRecord;
using core::raw_record::read_plain_id;
using core::raw_record::read_plain_record;

// What one block of the later road keeps while it resolves: besides the caches of the full
// index, the outcome of each surface style by the bytes of its record past the id. On large
// models each styled item has a surface style of its own, written as many others are; a record
// gives what any record with the same bytes past its id gives.
struct LaterStyleCache {
    BlockStyleCache base;
    std::unordered_map<std::string_view, std::optional<ItemStyle>> by_text;

    std::optional<ItemStyle> surface_style(EntityDecoder& decoder, std::uint32_t style_id) {
        const auto span = decoder.span_of(style_id);
        const std::string_view content = decoder.content();
        if (!span || span->start > span->end || span->end > content.size())
            return resolve_surface_style(decoder, style_id, base);
        const std::string_view record = content.substr(span->start, span->end - span->start);
        std::size_t past_id = 1;
        std::uint32_t id = 0;
        if (record.empty() || record[0] != '#' || !read_plain_id(record, past_id, id))
            return resolve_surface_style(decoder, style_id, base);
        const std::string_view text = record.substr(past_id);
        auto known = by_text.find(text);
        if (known == by_text.end()) known = by_text.emplace(text, read_surface_style(decoder, style_id, base)).first;
        return known->second;
    }

    // The style one member of a styled item's list gives: through an assignment's list, else as a
    // surface style itself; none when its record does not decode.
    std::optional<ItemStyle> entry_style(EntityDecoder& decoder, std::uint32_t entry_id) {
        const auto span = decoder.span_of(entry_id);
        if (!span) return std::nullopt;
        const std::string_view content = decoder.content();
        PlainRecord plain;
        if (span->start <= span->end && span->end <= content.size() &&
            read_plain_record(content.substr(span->start, span->end - span->start), plain)) {
            if (plain.is_list_at(0))
                for (std::uint32_t inner : plain.list_at(0))
                    if (auto style = surface_style(decoder, inner)) return style;
            return surface_style(decoder, entry_id);
        }
        auto entry = decoder.decode_at_uncached(span->start, span->end);
        if (!entry) return std::nullopt;
        if (entry->attribute_count() >= 1 && is_list_at(*entry, 0))
            for (std::uint32_t inner : refs_of(entry->get(0)))
                if (auto style = surface_style(decoder, inner)) return style;
        return surface_style(decoder, entry_id);
    }

    // As styled_item_style on the decoded record: none unless its first attribute is the item.
    std::optional<ItemStyle> styled_item(EntityDecoder& decoder, const LaterStyledItem& s) {
        const std::string_view content = decoder.content();
        PlainRecord plain;
        if (s.start <= s.end && s.end <= content.size() &&
            read_plain_record(content.substr(s.start, s.end - s.start), plain)) {
            if (plain.ref_at(0) != s.item || !plain.is_list_at(1)) return std::nullopt;
            for (std::uint32_t entry : plain.list_at(1))
                if (auto style = entry_style(decoder, entry)) return style;
            return std::nullopt;
        }
        auto record = decoder.decode_at_uncached(s.start, s.end);
        if (!record || record->attribute_count() < 2 || record->ref_at(0) != s.item || !is_list_at(*record, 1))
            return std::nullopt;
        for (std::uint32_t entry : refs_of(record->get(1)))
            if (auto style = entry_style(decoder, entry)) return style;
        return std::nullopt;
    }
};

void collect_nested_refs(EntityDecoder& decoder, const DecodedEntity& entity, std::size_t list_pos,
                         std::size_t member_pos, std::vector<std::uint32_t>& out) {
    for (std::uint32_t r : refs_of(entity.get(list_pos))) {
        auto member = decode_id(decoder, r);
        if (!member) continue;
        if (auto m = member->ref_at(member_pos)) out.push_back(*m);
    }
}

constexpr int kMaxMaterialDepth = 3;

void expand_material(EntityDecoder& decoder, std::uint32_t id, int depth, std::vector<std::uint32_t>& out) {
    if (depth > kMaxMaterialDepth) return;
    auto e = decode_id(decoder, id);
    if (!e) return;
    switch (e->ifc_type.kind()) {
        case IfcKind::IfcMaterial: out.push_back(id); break;
        case IfcKind::IfcMaterialLayerSet: collect_nested_refs(decoder, *e, 0, 0, out); break;
        case IfcKind::IfcMaterialProfileSet:
        case IfcKind::IfcMaterialConstituentSet: collect_nested_refs(decoder, *e, 2, 2, out); break;
        case IfcKind::IfcMaterialLayerSetUsage:
        case IfcKind::IfcMaterialProfileSetUsage:
        case IfcKind::IfcMaterialProfileSetUsageTapering:
            if (auto r = e->ref_at(0)) expand_material(decoder, *r, depth + 1, out);
            break;
        case IfcKind::IfcMaterialList: {
            auto refs = refs_of(e->get(0));
            out.insert(out.end(), refs.begin(), refs.end());
            break;
        }
        default: break;
    }
}

// What the styled items of one block give, in record order.
struct StyledItemOutcome {
    enum class Kind : std::uint8_t { Deferred, ItemlessColor, ItemStyle } kind;
    RelationSpan span;
    std::uint32_t item = 0;
    ItemStyle style;
};

struct StyledItemBlock {
    std::vector<StyledItemOutcome> outcomes;
    // Styled items whose style is resolved later, in order; lean, as on a large model they are most.
    LaterStyledItems later;
    IdKeyedMap<bool> seen_items;  // items of this block that already have a style
    BlockStyleCache names;
};

std::optional<std::uint32_t> plain_first_ref(std::string_view content, const RelationSpan& s) {
    if (s.start >= s.end || s.end > content.size()) return std::nullopt;
    return plain_styled_item_ref(content.substr(s.start, s.end - s.start));
}

}  // namespace

std::optional<std::uint32_t> plain_styled_item_ref(std::string_view r) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t i = 0;
    const auto alnum = [](unsigned char c) {
        if (c >= 0x80) return std::isalnum(c) != 0;
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    };
    for (; i < r.size() && r[i] != '('; ++i)
        if (!alnum(static_cast<unsigned char>(r[i])) && r[i] != '#' && r[i] != '=' && r[i] != '_' && !space(r[i]))
            return std::nullopt;
    for (++i; i < r.size() && space(r[i]); ++i) {
    }
    if (i >= r.size() || r[i] != '#') return std::nullopt;
    std::uint32_t id = 0;
    std::size_t digits = 0;
    for (++i; i < r.size() && r[i] >= '0' && r[i] <= '9'; ++i, ++digits) {
        if (digits == 0 && r[i] == '0') return std::nullopt;
        id = id * 10 + static_cast<std::uint32_t>(r[i] - '0');
    }
    if (digits == 0 || digits > 9) return std::nullopt;
    for (; i < r.size() && space(r[i]); ++i) {
    }
    if (i >= r.size() || r[i] != ',') return std::nullopt;
    return id;
}

namespace {

using MaterialColors = IdKeyedMap<std::vector<Color>>;

// The colours each material's styled representations carry, for the materials that have some.
MaterialColors colors_of_materials(const IdKeyedMap<std::vector<std::uint32_t>>& material_representations,
                                   const IdKeyedMap<Color>& styled_item_colors, EntityDecoder& decoder,
                                   unsigned workers) {
    using Entry = std::pair<std::uint32_t, const std::vector<std::uint32_t>*>;
    std::vector<Entry> materials;
    materials.reserve(material_representations.size());
    for (const auto& [material, reps] : material_representations) materials.emplace_back(material, &reps);
    using Block = std::vector<std::pair<std::uint32_t, std::vector<Color>>>;
    const auto blocks = in_blocks<Block>(
        materials, decoder, workers, [&](EntityDecoder& d, const Entry& m, Block& out) {
            std::vector<Color> found;
            for (std::uint32_t rep_id : *m.second) {
                auto rep = decode_id(d, rep_id);
                if (!rep || rep->attribute_count() < 4 || !is_list_at(*rep, 3)) continue;
                for (std::uint32_t item : refs_of(rep->get(3)))
                    if (auto it = styled_item_colors.find(item); it != styled_item_colors.end())
                        found.push_back(it->second);
            }
            if (!found.empty()) out.emplace_back(m.first, std::move(found));
        });
    MaterialColors out;
    for (const Block& b : blocks)
        for (const auto& [material, colors] : b) out.emplace(material, colors);
    return out;
}

// Element id -> the colours of its material; each associated material is expanded once.
MaterialColors element_colors_with(const IdKeyedMap<std::vector<std::uint32_t>>& material_representations,
                                   const IdKeyedMap<Color>& styled_item_colors,
                                   const IdKeyedMap<std::uint32_t>& material_of, EntityDecoder& decoder,
                                   unsigned workers) {
    MaterialColors result;
    if (material_of.empty() || styled_item_colors.empty()) return result;
    const MaterialColors colors_of_material = colors_of_materials(material_representations, styled_item_colors, decoder,
                                                                  workers);
    if (colors_of_material.empty()) return result;

    std::vector<std::uint32_t> associated;
    {
        IdKeyedMap<bool> seen;
        for (const auto& [object, material] : material_of)
            if (seen.emplace(material, true).second) associated.push_back(material);
    }
    using Block = std::vector<std::pair<std::uint32_t, std::vector<Color>>>;
    const auto blocks = in_blocks<Block>(
        associated, decoder, workers, [&](EntityDecoder& d, std::uint32_t m, Block& out) {
            std::vector<std::uint32_t> materials;
            expand_material(d, m, 0, materials);
            std::vector<Color> colors;
            for (std::uint32_t part : materials)
                if (auto it = colors_of_material.find(part); it != colors_of_material.end())
                    colors.insert(colors.end(), it->second.begin(), it->second.end());
            out.emplace_back(m, std::move(colors));
        });
    MaterialColors colors_of_associated;
    for (const Block& b : blocks)
        for (const auto& [material, colors] : b) colors_of_associated.emplace(material, colors);
    for (const auto& [object, material] : material_of) {
        const std::vector<Color>& colors = colors_of_associated.at(material);
        if (!colors.empty()) result.emplace(object, colors);
    }
    return result;
}

}  // namespace

std::optional<Color> pick_display_color(const std::vector<Color>& colors) {
    if (colors.empty()) return std::nullopt;
    for (const Color& c : colors)
        if (c.a >= 0.95f) return c;  // NaN never passes
    return colors.front();
}

void merge_style_map(ItemStyleMap& target, const IdKeyedMap<Color>& face_set_colors) {
    for (const auto& [id, color] : face_set_colors)
        target.try_emplace(id, ItemStyle{std::nullopt, color, false, Color{}});
}

ItemStyleMap index_styled_items(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans,
                                EntityDecoder& decoder) {
    ItemStyleMap out;
    StyleNames shared;
    BlockStyleCache names;
    names.shared = &shared;
    for (const auto& [start, end] : spans) {
        auto record = decode_span(decoder, start, end);
        if (!record) continue;
        if (auto item = record->ref_at(0)) index_styled_item(out, decoder, *record, *item, names);
    }
    return out;
}

std::optional<Color> element_color(std::uint32_t shape_id, const ItemStyleMap& styles, EntityDecoder& decoder) {
    auto shape = decode_id(decoder, shape_id);
    if (!shape || shape->attribute_count() < 3) return std::nullopt;
    const std::vector<std::uint32_t> representations = refs_of(shape->get(2));
    for (std::uint32_t rep_id : representations) {
        auto rep = decode_id(decoder, rep_id);
        if (!rep || rep->attribute_count() < 4 || !is_list_at(*rep, 3)) continue;
        for (std::uint32_t item_id : refs_of(rep->get(3))) {
            if (auto it = styles.find(item_id); it != styles.end()) return it->second.color;
            for (std::uint32_t inner : mapped_item_inner_ids(decoder, item_id))
                if (auto it = styles.find(inner); it != styles.end()) return it->second.color;
        }
    }
    return std::nullopt;
}

std::vector<std::optional<Color>> element_colors(std::span<const std::uint32_t> shape_ids, const ItemStyleMap& styles,
                                                 EntityDecoder& decoder, unsigned workers) {
    using Block = std::vector<std::optional<Color>>;
    // A chunk of elements has few shapes to look up; blocks of a dozen keep every thread busy.
    constexpr std::size_t kParallelShapes = 48;
    auto blocks = in_blocks<Block>(
        shape_ids, decoder, workers,
        [&](EntityDecoder& d, std::uint32_t shape, Block& out) { out.push_back(element_color(shape, styles, d)); },
        core::MappedPages{}, kParallelShapes);
    if (blocks.size() == 1) return std::move(blocks.front());
    Block all;
    all.reserve(shape_ids.size());
    for (const Block& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return all;
}

IdKeyedMap<std::vector<Color>> resolve_element_colors(
    const IdKeyedMap<std::vector<std::uint32_t>>& material_representations, const IdKeyedMap<Color>& styled_item_colors,
    const IdKeyedMap<std::uint32_t>& material_of, EntityDecoder& decoder) {
    return element_colors_with(material_representations, styled_item_colors, material_of, decoder, 0);
}

ItemStyleMap resolve_item_styles(const LaterStyledItems& styled_items, EntityDecoder& decoder, unsigned workers,
                                 const core::MappedPages& pages, const IdSet* only) {
    struct Block {
        // Each item of the block with the style of its first resolving styled item; its nodes move
        // into the run's map as they are, so the merge allocates nothing.
        ItemStyleMap found;
        LaterStyleCache cache;
    };
    // The blocks' finds go into one map in block order (the first find of an item wins), each
    // block as soon as those before it are in, by whichever thread finished one: little of the
    // merging is left once the last block is done.
    struct OrderedMerge {
        ItemStyleMap out;
        std::mutex state;            // guards `finished` and `merged`
        std::vector<bool> finished;  // by block
        std::size_t merged = 0;
        std::mutex merging;  // held by the one thread that moves finds into `out`

        bool next_ready() {
            std::lock_guard lock(state);
            return merged < finished.size() && finished[merged];
        }
        void merge_next(std::vector<Block>& all) {
            std::size_t b = 0;
            {
                std::lock_guard lock(state);
                b = merged;
            }
            ItemStyleMap& found = all[b].found;
            while (!found.empty()) out.insert(found.extract(found.begin()));
            found = {};
            std::lock_guard lock(state);
            ++merged;
        }
        void block_done(std::size_t b, std::vector<Block>& all) {
            // The block's own caches are not needed past here; freed on this thread.
            all[b].cache = LaterStyleCache{};
            {
                std::lock_guard lock(state);
                if (finished.empty()) finished.assign(all.size(), false);
                finished[b] = true;
            }
            // A thread that finds the merge taken leaves: the one merging looks again before it
            // stops.
            while (next_ready() && merging.try_lock()) {
                while (next_ready()) merge_next(all);
                merging.unlock();
            }
        }
        void take_rest(std::vector<Block>& all) {
            std::lock_guard lock(merging);
            while (next_ready()) merge_next(all);
        }
    } merge;
    if (only == nullptr) merge.out.reserve(styled_items.size());
    StyleNames names;
    auto blocks = in_blocks<Block>(
        styled_items, decoder, workers,
        [&](EntityDecoder& d, const LaterStyledItem& s, Block& out) {
            out.cache.base.shared = &names;
            if ((only != nullptr && !only->contains(s.item)) || out.found.contains(s.item)) return;
            if (auto style = out.cache.styled_item(d, s)) out.found.emplace(s.item, std::move(*style));
        },
        pages, kParallelRecords, [&merge](std::size_t b, std::vector<Block>& all) { merge.block_done(b, all); });
    merge.take_rest(blocks);
    return std::move(merge.out);
}

namespace {

// Ids below the bound, one bit each, shared by every block of a walk: the block that marks an id
// first lists and walks it, no other. Ordinary files number their records densely, so the bound
// follows the record count; ids past it (a crafted file's) are kept per block in a set.
class ReachMarks {
public:
    explicit ReachMarks(std::uint64_t bound) : words_((bound + 63) / 64), bound_(bound) {}
    bool below(std::uint32_t id) const { return id < bound_; }
    // True for the one caller that marks `id` first.
    bool mark(std::uint32_t id) {
        std::atomic<std::uint64_t>& word = words_[id >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (id & 63);
        if ((word.load(std::memory_order_relaxed) & bit) != 0) return false;
        return (word.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    }

private:
    std::vector<std::atomic<std::uint64_t>> words_;
    std::uint64_t bound_;
};

// What one block of roots reaches that no other block listed before it.
struct ReachPart {
    std::vector<std::uint32_t> listed;  // ids below the bound this block marked
    IdSet above;                        // ids past the bound this block met
};

class ReachWalk {
public:
    ReachWalk(std::string_view content, const core::EntityIndex& index, std::size_t limit, ReachMarks& marks,
              std::atomic<std::size_t>& listed)
        : content_(content), index_(index), limit_(limit), marks_(marks), listed_(listed) {}

    // Adds what the roots reach to the part; false once more than the limit are known reached.
    bool run(std::span<const std::uint32_t> roots, ReachPart& part) {
        for (std::uint32_t r : roots)
            if (!meet(r, part)) return false;
        while (!todo_.empty()) {
            const std::uint32_t id = todo_.back();
            todo_.pop_back();
            const auto span = index_.span(id);
            if (!span || span->start >= span->end || span->end > content_.size()) continue;
            // Every "#digits" of the record, also inside its texts: a few ids too many cost nothing.
            const std::string_view r = content_.substr(span->start, span->end - span->start);
            for (std::size_t i = r.find('#'); i != std::string_view::npos; i = r.find('#', i)) {
                std::uint64_t ref = 0;
                std::size_t digits = 0;
                for (++i; i < r.size() && r[i] >= '0' && r[i] <= '9' && digits < 11; ++i, ++digits)
                    ref = ref * 10 + static_cast<std::uint64_t>(r[i] - '0');
                if (digits == 0 || ref > 0xFFFFFFFFull) continue;
                if (!meet(static_cast<std::uint32_t>(ref), part)) return false;
            }
        }
        return true;
    }

private:
    // Every id counted here is reached, and no id twice: over the limit here means over it in all.
    bool meet(std::uint32_t id, ReachPart& part) {
        if (marks_.below(id)) {
            if (!marks_.mark(id)) return true;
            part.listed.push_back(id);
            if (listed_.fetch_add(1, std::memory_order_relaxed) + 1 + part.above.size() > limit_) return false;
        } else {
            if (!part.above.insert(id).second) return true;
            if (listed_.load(std::memory_order_relaxed) + part.above.size() > limit_) return false;
        }
        todo_.push_back(id);
        return true;
    }

    std::string_view content_;
    const core::EntityIndex& index_;
    std::size_t limit_;
    ReachMarks& marks_;
    std::atomic<std::size_t>& listed_;
    std::vector<std::uint32_t> todo_;
};

}  // namespace

std::optional<IdSet> records_reached_from(std::span<const std::uint32_t> roots, std::string_view content,
                                          const core::EntityIndex& index, std::size_t limit) {
    // The roots in blocks on the pool; the union is the same for any split.
    constexpr std::size_t kRootsPerBlock = 8;
    const std::size_t threads = static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
    const std::size_t blocks = std::clamp<std::size_t>(roots.size() / kRootsPerBlock, 1, threads * 2);
    ReachMarks marks(std::min<std::uint64_t>(2 * std::uint64_t{index.size()} + 65536, std::uint64_t{1} << 32));
    std::atomic<std::size_t> listed{0};
    std::vector<ReachPart> parts(blocks);
    std::vector<char> within(blocks, 0);
    const auto run = [&](std::size_t b) {
        const std::size_t first = roots.size() * b / blocks, last = roots.size() * (b + 1) / blocks;
        within[b] = ReachWalk(content, index, limit, marks, listed).run(roots.subspan(first, last - first), parts[b]);
    };
    if (blocks == 1) run(0);
    else tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, blocks, run); });
    if (std::find(within.begin(), within.end(), 0) != within.end()) return std::nullopt;
    // The listed ids of the parts are disjoint; those past the bound may repeat.
    IdSet above;
    for (ReachPart& part : parts) above.insert(part.above.begin(), part.above.end());
    const std::size_t total = listed.load() + above.size();
    if (total > limit) return std::nullopt;
    IdSet reached = std::move(above);
    reached.reserve(total);
    for (const ReachPart& part : parts) reached.insert(part.listed.begin(), part.listed.end());
    return reached;
}

StyleIndex build_style_index(const RelationSpanLists& spans, EntityDecoder& decoder, bool keep_face_color_tables,
                             bool defer_styled_items) {
    return build_style_index_with(spans, decoder, keep_face_color_tables, defer_styled_items, 0);
}

StyleIndex build_style_index_with(const RelationSpanLists& spans, EntityDecoder& decoder, bool keep_face_color_tables,
                                  bool defer_styled_items, unsigned workers, const core::MappedPages& pages,
                                  bool item_styles_later) {
    StyleIndex index;
    StyleNames names;
    const bool later = item_styles_later && !defer_styled_items;

    // The materials' lists are read beside the styled items (off the pool's serial road): each
    // part mostly waits for the pages it reads.
    const auto read_materials = [&](EntityDecoder& d) {
        for (const auto& record : decoded_records(spans.material_definition_representations, d, workers)) {
            if (!record || record->attribute_count() < 4) continue;
            auto material = record->ref_at(3);
            auto reps = refs_of(record->get(2));
            if (!material || reps.empty()) continue;
            auto& list = index.material_representations[*material];
            list.insert(list.end(), reps.begin(), reps.end());
        }
        for (const auto& record : decoded_records(spans.material_associations, d, workers)) {
            if (!record || record->attribute_count() < 6 || !is_list_at(*record, 4)) continue;
            auto material = record->ref_at(5);
            if (!material) continue;
            for (std::uint32_t object : refs_of(record->get(4))) index.material_of[object] = *material;
        }
    };
    tbb::task_group materials_read;
    if (workers != 1) {
        // Asked here, so that no two threads build a missing index at once.
        std::shared_ptr<const core::EntityIndex> shared_index = decoder.index();
        materials_read.run([&read_materials, content = decoder.content(), shared_index] {
            EntityDecoder own(content, shared_index);
            read_materials(own);
        });
    }

    // Styled items: resolved in blocks, then merged in file order, so the first styled item of an
    // item whose style resolves wins as in one pass.
    // With the items read by the scan a list of plain records is only copied, which the pool's
    // blocks (and the join of their lists) would slow down; the records left to decode decide.
    const bool copied = later && spans.styled_item_refs_read &&
                        std::count_if(spans.styled_items.begin(), spans.styled_items.end(), [](const RelationSpan& s) {
                            return s.first_ref == 0;
                        }) < static_cast<std::ptrdiff_t>(kParallelRecords);
    auto styled = in_blocks<StyledItemBlock>(
        spans.styled_items, decoder, copied ? 1 : workers,
        [&](EntityDecoder& d, const RelationSpan& s, StyledItemBlock& out) {
            using K = StyledItemOutcome::Kind;
            out.names.shared = &names;
            // One block takes the whole list: grown once, not by doubling (fresh pages are dear).
            if (copied && out.later.capacity() == 0) out.later.reserve(spans.styled_items.size());
            if (later) {
                const std::optional<std::uint32_t> item = !spans.styled_item_refs_read ? plain_first_ref(d.content(), s)
                                                          : s.first_ref != 0 ? std::optional<std::uint32_t>(s.first_ref)
                                                                             : std::nullopt;
                if (item) {
                    out.later.push_back({s.start, s.end, *item});
                    return;
                }
            }
            // Read once: kept out of the decoder's cache, which the styles they name fill.
            auto record = d.decode_at_uncached(s.start, s.end);
            if (!record) {
                if (defer_styled_items) out.outcomes.push_back({K::Deferred, s, 0, {}});
                return;
            }
            auto item = record->attribute_count() > 0 ? record->ref_at(0) : std::nullopt;
            if (!item) {
                if (auto style = styled_item_style(d, *record, out.names))
                    out.outcomes.push_back({K::ItemlessColor, s, 0, std::move(*style)});
            } else if (defer_styled_items) {
                out.outcomes.push_back({K::Deferred, s, 0, {}});
            } else if (later) {
                out.later.push_back({s.start, s.end, *item});
            } else if (!out.seen_items.contains(*item)) {
                if (auto style = styled_item_style(d, *record, out.names)) {
                    out.seen_items.emplace(*item, true);
                    out.outcomes.push_back({K::ItemStyle, s, *item, std::move(*style)});
                }
            }
        },
        // With the items read by the scan the plain records are not read again: nothing to give back.
        later && spans.styled_item_refs_read ? core::MappedPages{} : pages);
    std::size_t item_outcomes = 0, later_items = 0;
    for (const StyledItemBlock& block : styled) later_items += block.later.size();
    if (styled.size() == 1) index.later_styled_items = std::move(styled.front().later);
    else index.later_styled_items.reserve(later_items);
    for (const StyledItemBlock& block : styled) {
        if (styled.size() > 1)
            index.later_styled_items.insert(index.later_styled_items.end(), block.later.begin(), block.later.end());
        for (const StyledItemOutcome& o : block.outcomes) {
            switch (o.kind) {
                case StyledItemOutcome::Kind::Deferred:
                    index.deferred_styled_items.emplace_back(o.span.start, o.span.end);
                    break;
                case StyledItemOutcome::Kind::ItemlessColor: index.styled_item_colors[o.span.id] = o.style.color; break;
                case StyledItemOutcome::Kind::ItemStyle: ++item_outcomes; break;
            }
        }
    }
    // The item styles are entered on a thread of their own while the other lists are read: on a
    // large model they are most of the entries.
    const auto enter_item_styles = [&] {
        index.item_styles.reserve(item_outcomes);
        for (StyledItemBlock& block : styled)
            for (StyledItemOutcome& o : block.outcomes)
                if (o.kind == StyledItemOutcome::Kind::ItemStyle)
                    index.item_styles.try_emplace(o.item, std::move(o.style));
    };
    tbb::task_group item_styles_entered;
    if (workers == 1) enter_item_styles();
    else item_styles_entered.run(enter_item_styles);
    using Tables = std::vector<FaceColorTable>;
    const auto tables = in_blocks<Tables>(spans.indexed_colour_maps, decoder, workers,
                                          [](EntityDecoder& d, const RelationSpan& s, Tables& out) {
                                              auto record = decode_span(d, s.start, s.end);
                                              if (!record) return;
                                              if (auto table = read_face_color_table(*record, d))
                                                  out.push_back(std::move(*table));
                                          });
    for (const Tables& block : tables)
        for (const FaceColorTable& table : block) {
            index.face_set_colors.try_emplace(table.mapped_to, dominant_color(table));
            if (keep_face_color_tables) index.face_color_tables.try_emplace(table.mapped_to, table);
        }

    if (workers == 1) read_materials(decoder);
    else materials_read.wait();
    index.element_material_colors = element_colors_with(index.material_representations, index.styled_item_colors,
                                                        index.material_of, decoder, workers);
    item_styles_entered.wait();
    return index;
}

}  // namespace brisel::processing
