// libFuzzer target: the record scanner, the DATA section search, the entity index and type-name
// recognition over arbitrary bytes. Checks the invariants every caller relies on, and that the
// scanner yields what a plain byte-by-byte scan yields.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "core/parser/entity_index.h"
#include "core/parser/scanner.h"
#include "core/types/ifc_type.h"
#include "core/types/legacy_names.h"
#include "core/tests/reference_scanner.h"

using namespace brisel::core;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::uint64_t data_start = find_data_section(content);
    check(data_start <= size);

    // The index keeps the first record of a repeated id.
    std::unordered_map<std::uint32_t, EntitySpan> first;
    EntityScanner scanner(content);
    std::uint64_t prev_end = data_start;
    while (auto e = scanner.next_entity()) {
        check(e->start >= prev_end && e->start < e->end && e->end <= size);
        check(content[e->start] == '#' && content[e->end - 1] == ';');
        check(scanner.position() == e->end);
        prev_end = e->end;
        first.try_emplace(e->id, EntitySpan{e->start, e->end});
        const IfcType t = IfcType::from_str(e->type_name);
        check(t.is_known() || t.name() == "Unknown");
        (void)IfcType::from_name(e->type_name);
        (void)has_geometry_by_name(e->type_name);
    }
    const auto index = build_entity_index(content);
    check(index->size() == first.size());
    check(index->skipped_oversized_ids() == scanner.skipped_oversized_ids());
    for (const auto& [id, span] : first) check(index_span(*index, id) == span);

    // Scans that start anywhere agree with the byte-by-byte scan.
    for (std::uint64_t start : {std::uint64_t{0}, size / 3, size / 2, static_cast<std::uint64_t>(size)}) {
        const auto expect = reference::scan(content, start);
        EntityScanner from(content, start);
        std::size_t i = 0;
        while (auto e = from.next_entity()) {
            check(i < expect.records.size());
            const auto& r = expect.records[i++];
            check(r.id == e->id && r.start == e->start && r.end == e->end && r.type_name == e->type_name);
        }
        check(i == expect.records.size() && from.skipped_oversized_ids() == expect.skipped);
        check(from.headless_records() == expect.headless);
    }
    return 0;
}
