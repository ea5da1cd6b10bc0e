// probe colours FILE: the colours the style index gives the products of a file: how many products
// get one (from their items' styles or from their material) and the distinct colours.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/types/ifc_type.h"
#include "core/util/mapped_file.h"
#include "processing/style/style_index.h"
#include "tools/probe/probe.h"

namespace {

using namespace brisel;

// Returns 2 for wrong arguments and 1 when the file cannot be opened. Otherwise it returns 0, even
// if no product has a colour.
int run_colours(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: probe colours FILE\n");
        return 2;
    }
    auto file = core::MappedFile::open(args[0]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", args[0].c_str(), file.error().to_string().c_str());
        return 1;
    }
    const std::string_view content = file->bytes();
    processing::RelationSpanLists spans;
    // Keys must match the scanner's type names exactly. Each value points at a list inside spans,
    // so one lookup files a record straight into the list the index builder reads.
    const std::map<std::string_view, std::vector<processing::RelationSpan>*> lists = {
        {"IFCSTYLEDITEM", &spans.styled_items},
        {"IFCINDEXEDCOLOURMAP", &spans.indexed_colour_maps},
        {"IFCMATERIALDEFINITIONREPRESENTATION", &spans.material_definition_representations},
        {"IFCRELASSOCIATESMATERIAL", &spans.material_associations},
        {"IFCRELVOIDSELEMENT", &spans.voids},
        {"IFCRELFILLSELEMENT", &spans.fills},
        {"IFCRELAGGREGATES", &spans.aggregations}};
    std::vector<processing::RelationSpan> products;
    core::EntityScanner scanner(content);
    while (auto e = scanner.next_entity()) {
        // The braces fill the span as start, id, end, with the id in the middle. Listed types are
        // filed for the style index; of the rest only products are kept.
        if (auto it = lists.find(e->type_name); it != lists.end()) it->second->push_back({e->start, e->id, e->end});
        else if (core::IfcType::from_name(e->type_name).is_subtype_of(core::IfcKind::IfcProduct))
            products.push_back({e->start, e->id, e->end});
    }

    core::EntityDecoder decoder(content);
    // Has to follow the scan loop, since it reads the lists filled there.
    processing::StyleIndex index = processing::build_style_index(spans, decoder, true, false);
    // Done before the product loop so that element_color, which is handed only item_styles, also
    // sees the face set colours. The styled_items figure below is taken after this merge.
    processing::merge_style_map(index.item_styles, index.face_set_colors);

    // Keyed on the exact float components, so colours that differ only in alpha count separately.
    // The map's order also sorts the printed list by r, g, b, a.
    std::map<std::tuple<float, float, float, float>, std::uint64_t> distinct;
    std::uint64_t from_items = 0, from_material = 0, uncoloured = 0;
    for (const processing::RelationSpan& p : products) {
        auto product = decoder.decode_at(p.start, p.end);
        // Attribute 6 of an IfcProduct is its Representation. A product that does not decode or
        // has no shape is skipped and enters none of the three counts.
        auto shape = product ? product->ref_at(6) : std::nullopt;
        if (!shape) continue;
        // Item styles win; the material is looked up by product id only when they give nothing.
        std::optional<processing::Color> c = processing::element_color(*shape, index.item_styles, decoder);
        if (c) {
            ++from_items;
        } else if (auto m = index.element_material_colors.find(p.id); m != index.element_material_colors.end()) {
            c = processing::pick_display_color(m->second);
            ++from_material;
        }
        if (!c) {
            ++uncoloured;
            continue;
        }
        // A new key starts at zero: three products in (1,0,0,1) and one in (1,0,0,0.5) give two
        // entries, with 3 and 1.
        ++distinct[{c->r, c->g, c->b, c->a}];
    }

    nlohmann::json colours = nlohmann::json::array();
    for (const auto& [rgba, n] : distinct) {
        const auto& [r, g, b, a] = rgba;
        colours.push_back({{"rgba", {r, g, b, a}}, {"products", n}});
    }
    nlohmann::json out;
    out["file"] = args[0];
    out["styled_items"] = index.item_styles.size();
    out["face_color_tables"] = index.face_color_tables.size();
    out["products_coloured_by_items"] = from_items;
    out["products_coloured_by_material"] = from_material;
    out["products_with_shape_without_colour"] = uncoloured;
    out["distinct_colours"] = std::move(colours);
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}

}  // namespace

PROBE_COMMAND("colours", "FILE  product colours from styles and materials, distinct colours", run_colours);
