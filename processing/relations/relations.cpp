/*
 * Builds the host-to-openings and opening-to-filling maps from decoded relation records. Voids are
 * read first, because the aggregation records are decoded only if some host turned out to have
 * openings; those openings are then passed down to the parts. One overload takes lists of spans,
 * the other scans the text to make those lists and calls the first.
 */
#include "processing/relations/relations.h"

#include "core/parser/scanner.h"
#include "processing/relations/aggregate_openings.h"
#include "processing/relations/record_blocks.h"

namespace brisel::processing {

OpeningRelations read_opening_relations(const RelationSpanLists& spans, core::EntityDecoder& decoder,
                                        unsigned workers) {
    OpeningRelations out;
    // The decoded records come back in list order whatever the worker count, and the map is filled
    // here on one thread, so each host's openings keep that order.
    for (const auto& record : decoded_records(spans.voids, decoder, workers)) {
        // Both related ids sit at attributes 4 and 5, so a record needs at least six attributes.
        if (!record || record->attribute_count() < 6) continue;
        auto host = record->ref_at(4);
        auto opening = record->ref_at(5);
        if (host && opening) out.openings_of_host[*host].push_back(*opening);
    }

    for (const auto& record : decoded_records(spans.fills, decoder, workers)) {
        if (!record || record->attribute_count() < 6) continue;
        auto opening = record->ref_at(4);
        auto element = record->ref_at(5);
        // Assignment, not insertion: if elements 8 and then 9 fill the same opening, 9 remains.
        if (opening && element) out.filling_of_opening[*opening] = *element;
    }

    // The aggregations matter only to hosts that have openings.
    if (!out.openings_of_host.empty()) {
        OpeningMap parts_of_whole;
        for (const auto& record : decoded_records(spans.aggregations, decoder, workers)) {
            if (!record || record->attribute_count() < 6) continue;
            auto whole = record->ref_at(4);
            auto parts = refs_of(record->get(5));
            if (!whole || parts.empty()) continue;
            // A whole may be split over several aggregation records; their parts are gathered into
            // one list.
            auto& list = parts_of_whole[*whole];
            list.insert(list.end(), parts.begin(), parts.end());
        }
        // Runs once every aggregation has been merged, since a walk over a partial hierarchy would
        // miss deeper parts.
        propagate_aggregate_openings(out.openings_of_host, parts_of_whole);
    }
    return out;
}

OpeningRelations read_opening_relations(std::string_view content, core::EntityDecoder& decoder) {
    RelationSpanLists spans;
    core::EntityScanner scanner(content);
    while (auto rec = scanner.next_entity()) {
        const std::string_view name = rec->type_name;
        // Any other type gives a null list and is passed over. The remaining span lists stay
        // empty, as the reader called below uses only these three.
        std::vector<RelationSpan>* list = name == "IFCRELVOIDSELEMENT"   ? &spans.voids
                                          : name == "IFCRELFILLSELEMENT" ? &spans.fills
                                          : name == "IFCRELAGGREGATES"   ? &spans.aggregations
                                                                         : nullptr;
        if (list) list->push_back({rec->start, rec->id, rec->end});
    }
    return read_opening_relations(spans, decoder, 1);
}

}  // namespace brisel::processing
