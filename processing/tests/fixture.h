/*
 * Turns IFC text into scan results, reads sample files from disk and collects the meshes of a run.
 * The spans carry only start, id and end, not the text, so they are of use only together with the
 * very content they were scanned from.
 */
#pragma once
// Small inline IFC snippets for the metadata tests: a DATA section wrapper, a decoder over it and
// the span records of the types the driver's scan would collect.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "processing/processor/types.h"
#include "processing/style/style_index.h"

namespace brisel::processing::testing {

// Each record in data needs its own closing semicolon, since only a newline is added before
// ENDSEC.
inline std::string ifc_file(std::string_view data) {
    return "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n" + std::string(data) +
           "\nENDSEC;\nEND-ISO-10303-21;\n";
}

// Scans the whole text and keeps the matches in file order. The type name must match exactly, so a
// subtype has to be asked for by its own name.
inline std::vector<RelationSpan> spans_named(std::string_view content, std::string_view type_name) {
    std::vector<RelationSpan> out;
    core::EntityScanner scanner(content);
    while (auto e = scanner.next_entity())
        if (e->type_name == type_name) out.push_back({e->start, e->id, e->end});
    return out;
}

// The lists are matched to members by position and all have the same type, so two swapped lines
// would still compile and hand records to the wrong consumer.
inline RelationSpanLists relation_spans(std::string_view content) {
    return RelationSpanLists{spans_named(content, "IFCSTYLEDITEM"),
                             spans_named(content, "IFCINDEXEDCOLOURMAP"),
                             spans_named(content, "IFCMATERIALDEFINITIONREPRESENTATION"),
                             spans_named(content, "IFCRELASSOCIATESMATERIAL"),
                             spans_named(content, "IFCRELVOIDSELEMENT"),
                             spans_named(content, "IFCRELFILLSELEMENT"),
                             spans_named(content, "IFCRELAGGREGATES")};
}

// Binary mode leaves line endings alone, so offsets agree with the bytes on disk. A file that
// cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bundled sample, then every shared sample there is.
inline std::vector<std::filesystem::path> sample_files() {
    std::vector<std::filesystem::path> files{std::filesystem::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc"};
    const std::filesystem::path dir(BRISEL_IFC_SAMPLES_DIR);
    // A missing directory is no error: the list then holds the bundled sample alone. Directory
    // order is unspecified, so only the first entry has a fixed place.
    if (std::filesystem::is_directory(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".ifc") files.push_back(e.path());
    if (files.size() == 1) std::cout << "no shared samples in " << dir << "; only the bundled one\n";
    return files;
}

// Keeps every mesh the run hands over, in order.
class KeepingSink : public MeshSink {
public:
    // The span only borrows the batch, so the meshes are copied to outlive the call.
    void accept_batch(std::span<const MeshData> batch, std::uint64_t, std::uint64_t) override {
        meshes.insert(meshes.end(), batch.begin(), batch.end());
    }
    std::vector<MeshData> meshes;
};

}  // namespace brisel::processing::testing
