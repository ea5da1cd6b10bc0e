#pragma once
// Colours of a model: styles of representation items (styled items and indexed colour maps),
// colours inherited from materials, and the choice of one display colour. Built once per run
// after the driver's scan; read-only afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/util/large_allocator.h"
#include "core/util/mapped_file.h"
#include "core/util/shared_text.h"
#include "processing/style/color.h"
#include "processing/relations/relations.h"
#include "processing/style/indexed_colour.h"

namespace brisel::processing {

struct ItemStyle {
    core::SharedText name;     // surface style name, trimmed; none when unusable
    Color color;               // surface colour with the style's alpha
    bool has_diffuse = false;  // a diffuse colour that differs from the surface colour
    Color diffuse;             // meaningful only with has_diffuse
    bool operator==(const ItemStyle&) const = default;
};

using ItemStyleMap = IdKeyedMap<ItemStyle>;
using IdSet = std::unordered_set<std::uint32_t, core::EntityIdHash>;

// A styled item whose item's style is resolved later, by resolve_item_styles.
struct LaterStyledItem {
    std::uint64_t start = 0, end = 0;
    std::uint32_t item = 0;
    bool operator==(const LaterStyledItem&) const = default;
};
// Most styled items of a large model: one block of fresh pages, backed by huge pages where it is big.
using LaterStyledItems = core::LargeVector<LaterStyledItem>;

struct StyleIndex {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> deferred_styled_items;
    LaterStyledItems later_styled_items;  // file order; item_styles is then left empty
    ItemStyleMap item_styles;             // item id -> style of its first resolving styled item
    IdKeyedMap<Color> face_set_colors;    // face set id -> dominant colour of its colour map
    IdKeyedMap<FaceColorTable> face_color_tables;
    IdKeyedMap<Color> styled_item_colors;                             // item-less styled item id -> colour
    IdKeyedMap<std::vector<std::uint32_t>> material_representations;  // material -> style reps
    IdKeyedMap<std::uint32_t> material_of;                            // object id -> associated material
    IdKeyedMap<std::vector<Color>> element_material_colors;
};

StyleIndex build_style_index(const RelationSpanLists& spans, core::EntityDecoder& decoder, bool keep_face_color_tables,
                             bool defer_styled_items);
// The same on `workers` threads of the pool (0: all the pool has, 1: serial), each with a decoder
// of its own over the same index; the result never depends on the count. `pages`, when the bytes
// are mapped, gets back the pages of each block of styled items once it is done.
StyleIndex build_style_index_with(const RelationSpanLists& spans, core::EntityDecoder& decoder,
                                  bool keep_face_color_tables, bool defer_styled_items, unsigned workers,
                                  const core::MappedPages& pages = {}, bool item_styles_later = false);
// (With `item_styles_later` and no deferral, the styled items that name an item are only listed in
// later_styled_items, not read past their item, and item_styles stays empty.)

// The item styles of the listed styled items, as build_style_index gives them: per item the style
// of its first styled item whose style resolves. With `only`, just the items in it. On `workers`
// threads as build_style_index_with; `pages` gets back each block's pages once it is done.
ItemStyleMap resolve_item_styles(const LaterStyledItems& styled_items, core::EntityDecoder& decoder, unsigned workers,
                                 const core::MappedPages& pages = {}, const IdSet* only = nullptr);

// The ids of the roots and of every record they reach through references (an over-count: any
// "#digits" in a record counts), or none once more than `limit` are reached.
std::optional<IdSet> records_reached_from(std::span<const std::uint32_t> roots, std::string_view content,
                                          const core::EntityIndex& index, std::size_t limit);

// The item of a styled-item record written plainly, "#1=IFCSTYLEDITEM(#2,...": none for any other
// spelling (comments, an item-less record, ...), which is decoded instead.
std::optional<std::uint32_t> plain_styled_item_ref(std::string_view record);

// A fresh item style map from styled-item records (those queued by deferral).
ItemStyleMap index_styled_items(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans,
                                core::EntityDecoder& decoder);

// Fills the gaps of the target with the face-set colours; existing entries stay.
void merge_style_map(ItemStyleMap& target, const IdKeyedMap<Color>& face_set_colors);

// The colour the items of a product definition shape carry (mapped items followed one level).
std::optional<Color> element_color(std::uint32_t shape_id, const ItemStyleMap& styles, core::EntityDecoder& decoder);

// element_color of each shape in order, on `workers` threads of the pool (0: all the pool has, 1:
// the caller's decoder alone), each thread with a decoder of its own over the caller's index.
std::vector<std::optional<Color>> element_colors(std::span<const std::uint32_t> shape_ids, const ItemStyleMap& styles,
                                                 core::EntityDecoder& decoder, unsigned workers);

// The first colour with alpha >= 0.95, else the first colour; none for an empty list.
std::optional<Color> pick_display_color(const std::vector<Color>& colors);

IdKeyedMap<std::vector<Color>> resolve_element_colors(
    const IdKeyedMap<std::vector<std::uint32_t>>& material_representations, const IdKeyedMap<Color>& styled_item_colors,
    const IdKeyedMap<std::uint32_t>& material_of, core::EntityDecoder& decoder);

}  // namespace brisel::processing
