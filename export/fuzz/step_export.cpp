// libFuzzer target: the IFC writer over a whole file. The first input byte picks the options: a
// selection closed over its references, a schema conversion, attribute updates and appended
// property sets; the rest is the source file. The written file must always be framed and count
// what it wrote: every record of the source once when nothing is selected or appended.
//
// Run from the fuzz build, seeded with the hand-written files in fuzz/corpus/step_export:
//   fuzz_step_export -dict=geometry/fuzz/ifc_records.dict NEW_CORPUS_DIR export/fuzz/corpus/step_export
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/parser/scanner.h"
#include "export/step/step_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brisel;
    if (size < 1 || size > 262144) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);

    // Ids as the scanner sees them, to pick a selection and edits from.
    std::vector<std::uint32_t> ids;
    {
        core::EntityScanner scanner(source);
        while (auto e = scanner.next_entity()) {
            ids.push_back(e->id);
            if (ids.size() > 4096) break;
        }
    }
    exporter::StepExportOptions options;
    if ((flags & 1) && !ids.empty()) options.included = std::vector<std::uint32_t>{ids[ids.size() / 2], 1u << 31};
    if (flags & 2) options.schema = (flags & 4) ? "IFC2X3" : "IFC4";
    if (flags & 8) options.description = std::string(source.substr(0, 16));  // any bytes, quoted
    if ((flags & 16) && !ids.empty()) {
        options.attribute_updates.push_back({ids.front(), 0, "'fuzzed'"});
        options.attribute_updates.push_back({ids.back(), 1u << 20, "$"});  // past the attributes
    }
    if ((flags & 32) && !ids.empty())
        options.property_mutations.push_back({ids.front(), "Pset_Fuzz", "Note", "IFCLABEL('x')"});

    const exporter::StepExportResult r = exporter::write_ifc_step(source, options);
    const std::string_view out(r.bytes);
    constexpr std::string_view kHead = "ISO-10303-21;\nHEADER;\n", kTail = "ENDSEC;\nEND-ISO-10303-21;\n";
    if (out.substr(0, kHead.size()) != kHead) std::abort();
    if (out.size() < kTail.size() || out.substr(out.size() - kTail.size()) != kTail) std::abort();
    if (r.written > r.total + 3 * options.property_mutations.size()) std::abort();
    if (!options.included && options.property_mutations.empty() && r.written != r.total) std::abort();
    return 0;
}
