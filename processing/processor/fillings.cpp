/*
 * Decides which doors and windows are left unmeshed and which openings are still cut into their
 * hosts. plan_filling_candidates settles the simple modes at once; otherwise it asks has_glazing
 * about each distinct candidate and omits those without a sign of glass. The omitted fillings are
 * then traced back to their openings, which are taken out of the hosts' lists so that no empty
 * hole remains.
 */
#include "processing/processor/fillings.h"

#include <algorithm>
#include <memory>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/util/unicode_space.h"
#include "processing/entity_lookup.h"

namespace brisel::processing {
namespace {

using core::DecodedEntity;
using core::EntityDecoder;

// The root locale keeps the result independent of the machine's language settings. "VERGLASUNG"
// becomes "verglasung", which contains_glas then matches.
std::string unicode_lower(std::string_view utf8) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// A styled item that says "glass": see-through, or a style name mentioning it.
bool style_says_glazed(const ItemStyleMap& item_styles, std::uint32_t item) {
    auto it = item_styles.find(item);
    if (it == item_styles.end()) return false;
    const ItemStyle& s = it->second;
    if (s.color.a < 1.0f) return true;
    return s.name && contains_glas(unicode_lower(*s.name));
}

// Goes from cheap to costly: the name, the colour by type, then the styles of the shape's items. A
// record or shape that cannot be read counts as unglazed, so such a candidate is omitted.
bool has_glazing(const FillingCandidate& c, const ItemStyleMap& item_styles, EntityDecoder& decoder) {
    auto record = decoder.decode_at(c.start, c.end);
    if (!record) return false;
    if (const core::AttributeValue* name = record->get(2); name != nullptr && name->is_string()) {
        const std::string_view trimmed = core::trim_unicode_white_space(*name->as_string());
        if (!trimmed.empty() && trimmed != "$" && contains_glas(unicode_lower(trimmed))) return true;
    }
    if (c.default_color.a < 1.0f) return true;
    if (record->attribute_count() < 7) return false;
    auto shape_id = record->ref_at(6);
    if (!shape_id) return false;
    auto shape = decode_id(decoder, *shape_id);
    if (!shape || shape->attribute_count() < 3) return false;
    // Attribute 2 of the shape lists its representations and attribute 3 of each lists its items.
    // An unreadable list is treated as empty, and a bad representation does not stop the search.
    for (std::uint32_t rep_id : shape->attr_ref_ids(2).value_or(std::vector<std::uint32_t>{})) {
        auto rep = decode_id(decoder, rep_id);
        if (!rep || rep->attribute_count() < 4) continue;
        for (std::uint32_t item_id : rep->attr_ref_ids(3).value_or(std::vector<std::uint32_t>{})) {
            if (style_says_glazed(item_styles, item_id)) return true;
            // A mapped item may carry no style itself while the items inside its mapped
            // representation do.
            for (std::uint32_t inner : mapped_item_inner_ids(decoder, item_id))
                if (style_says_glazed(item_styles, inner)) return true;
        }
    }
    return false;
}

}  // namespace

// Matches case as it stands, so callers lower the text first: "Glass" is found only as "glass".
bool contains_glas(std::string_view text) { return text.find("glas") != std::string_view::npos; }

FillingPlan plan_filling_candidates(const std::vector<FillingCandidate>& candidates, const OpeningMap& openings_of_host,
                                    const IdKeyedMap<std::uint32_t>& filling_of_opening,
                                    const ItemStyleMap& item_styles, EntityDecoder& decoder, FillingMode filling_mode) {
    FillingPlan plan;
    // Tested before OmitAll, so a model without candidates keeps its openings in every mode.
    if (filling_mode == FillingMode::KeepAll || candidates.empty()) {
        plan.openings_to_cut = openings_of_host;
        return plan;
    }
    if (filling_mode == FillingMode::OmitAll) {
        for (const FillingCandidate& c : candidates) plan.omitted_fillings.insert(c.express_id);
        return plan;
    }
    std::unordered_set<std::uint32_t> examined;
    for (const FillingCandidate& c : candidates) {
        // A repeated id is decoded and judged once.
        if (!examined.insert(c.express_id).second) continue;
        if (!has_glazing(c, item_styles, decoder)) plan.omitted_fillings.insert(c.express_id);
    }
    std::unordered_set<std::uint32_t> dropped_openings;
    if (!filling_of_opening.empty() && !plan.omitted_fillings.empty()) {
        // The relation runs from opening to filling, so it is scanned whole to find the openings
        // of omitted fillings.
        for (const auto& [opening, filling] : filling_of_opening)
            if (plan.omitted_fillings.contains(filling)) dropped_openings.insert(opening);
    }
    if (dropped_openings.empty()) {
        plan.openings_to_cut = openings_of_host;
        return plan;
    }
    for (const auto& [host, openings] : openings_of_host) {
        std::vector<std::uint32_t> kept;
        for (std::uint32_t o : openings)
            if (!dropped_openings.contains(o)) kept.push_back(o);
        // With opening 21 dropped, a host with {21, 22} keeps {22}, and a host with only {21} gets
        // no entry.
        if (!kept.empty()) plan.openings_to_cut.emplace(host, std::move(kept));
    }
    return plan;
}

}  // namespace brisel::processing
