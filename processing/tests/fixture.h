#pragma once
// Small inline IFC snippets for the metadata tests: a DATA section wrapper, a decoder over it and
// the span records of the types the driver's scan would collect.

#include <string>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "processing/style/style_index.h"

namespace brisel::processing::testing {

inline std::string ifc_file(std::string_view data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + std::string(data) +
           "\nENDSEC;\nEND-ISO-10303-21;\n";
}

inline std::vector<RelationSpan> spans_named(std::string_view content, std::string_view type_name) {
    std::vector<RelationSpan> out;
    core::EntityScanner scanner(content);
    while (auto e = scanner.next_entity())
        if (e->type_name == type_name) out.push_back({e->start, e->id, e->end});
    return out;
}

inline RelationSpanLists relation_spans(std::string_view content) {
    return RelationSpanLists{spans_named(content, "IFCSTYLEDITEM"),
                             spans_named(content, "IFCINDEXEDCOLOURMAP"),
                             spans_named(content, "IFCMATERIALDEFINITIONREPRESENTATION"),
                             spans_named(content, "IFCRELASSOCIATESMATERIAL"),
                             spans_named(content, "IFCRELVOIDSELEMENT"),
                             spans_named(content, "IFCRELFILLSELEMENT"),
                             spans_named(content, "IFCRELAGGREGATES")};
}

}  // namespace brisel::processing::testing
