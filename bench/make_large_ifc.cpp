// Writes a valid IFC file of (at least) a requested size by replicating a model's elements:
//
//   bench_make_large_ifc INPUT.ifc OUTPUT.ifc SIZE_MB [STEP_METRES]
//
// The output holds the input unchanged, then copies of every element (the geometry-bearing
// products that are not spatial containers) with everything they reference, and of the records
// that refer to them (containment, voids, fills, property and type relations, styled items) with
// everything those reference.
// Shared context (project, spatial structure, units, representation contexts, owner history)
// is not copied: copies refer to the original. Each copy gets new ids, new GlobalIds, and sits
// on a grid: every element placement anchored in the shared structure is re-anchored through a
// new placement offset by the copy's grid position.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/parser/scanner.h"
#include "core/types/ifc_type.h"
#include "core/types/legacy_names.h"
#include "core/util/mapped_file.h"

using namespace brisel::core;

namespace {

// The body is a view into the mapped input, so the mapping must outlive the records. The refs keep
// the order of the text and may repeat an id.
struct Rec {
    std::uint32_t id;
    std::string_view type_name;
    IfcType type;
    std::string_view body;  // from '(' up to, not including, the closing ';'
    std::vector<std::uint32_t> refs;
};

// Visits every #digits outside single-quoted strings: f(offset of '#', length, id).
template <class F>
void for_each_ref(std::string_view body, F&& f) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\'') {
            for (++i; i < body.size(); ++i) {
                if (body[i] == '\'') {
                    // STEP writes an apostrophe inside a string as two quotes. In 'it''s #5' the
                    // doubled quote must not end the string, or #5 would be taken for a reference.
                    if (i + 1 < body.size() && body[i + 1] == '\'') {
                        ++i;
                        continue;
                    }
                    break;
                }
            }
        } else if (c == '#') {
            std::size_t j = i + 1;
            std::uint64_t v = 0;
            // Reading stops as soon as the value exceeds 32 bits, so the 64-bit accumulator can't
            // overflow however many digits follow.
            while (j < body.size() && body[j] >= '0' && body[j] <= '9' && v <= 0xFFFFFFFFull)
                v = v * 10 + static_cast<std::uint64_t>(body[j++] - '0');
            // A bare '#' and an id beyond 32 bits are not reported; remapping then leaves their
            // text as it is.
            if (j > i + 1 && v <= 0xFFFFFFFFull) f(i, j - i, static_cast<std::uint32_t>(v));
            // The loop's own increment moves on to the first character after the digits.
            i = j - 1;
        }
    }
}

// The n-th top-level attribute of a body "(a,b,...)" as [begin, end) offsets, or none.
bool attribute_span(std::string_view body, int n, std::size_t& b, std::size_t& e) {
    // Only commas at depth 1 separate attributes, so nested lists count as one. For "(#1,(2,3),$)"
    // and n = 1, the first comma sets start to 4, the inner comma is at depth 2 and is passed
    // over, and the comma at 9 ends the span: [4, 9), the text "(2,3)".
    int depth = 0, index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\'') {
            for (++i; i < body.size(); ++i)
                if (body[i] == '\'') {
                    if (i + 1 < body.size() && body[i + 1] == '\'') {
                        ++i;
                        continue;
                    }
                    break;
                }
        } else if (c == '(') {
            if (++depth == 1) start = i + 1;
        } else if (c == ')' || (c == ',' && depth == 1)) {
            // The closing parenthesis at depth 1 ends the last attribute just as a comma ends the
            // others.
            if (depth == 1) {
                if (index == n) {
                    b = start;
                    e = i;
                    return true;
                }
                ++index;
                start = i + 1;
            }
            if (c == ')') --depth;
        }
    }
    // With too few attributes b and e keep their old values, so callers must test the result
    // before using them.
    return false;
}

// Writes n in base 64, right-aligned behind the fixed first character: 1 ends in "01", 65 in "11".
// The 21 digits hold any 64-bit counter, so different counters give different ids.
std::string guid_for(std::uint64_t n) {
    static const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
    std::string g(22, '0');
    g[0] = '3';  // never produced by the hand-written or exported GlobalIds we replicate
    for (int i = 21; i >= 1 && n > 0; --i) {
        g[i] = alphabet[n % 64];
        n /= 64;
    }
    return g;
}

// Searches the whole text for the unit's prefix as it stands in the IFCSIUNIT record. Without a
// match the factor is 1.
double length_units_per_metre(std::string_view content) {
    if (content.find(".LENGTHUNIT.,.MILLI.") != std::string_view::npos) return 1000.0;
    if (content.find(".LENGTHUNIT.,.CENTI.") != std::string_view::npos) return 100.0;
    if (content.find(".LENGTHUNIT.,.DECI.") != std::string_view::npos) return 10.0;
    return 1.0;
}

}  // namespace

// Indexes the records, marks which are shared and which are copied, finds the placements to
// re-anchor, and then appends shifted copies until the target size is reached. The marking is done
// once, since every copy repeats the same set of records.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s INPUT.ifc OUTPUT.ifc SIZE_MB [STEP_METRES]\n", argv[0]);
        return 2;
    }
    const std::string out_path = argv[2];
    const double target_mb = std::atof(argv[3]);
    const double step_m = argc > 4 ? std::atof(argv[4]) : 60.0;
    auto file = MappedFile::open(argv[1]);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], file.error().to_string().c_str());
        return 1;
    }
    const std::string_view content = file->bytes();
    const std::uint64_t data_start = find_data_section(content);
    if (data_start == 0) {
        std::fprintf(stderr, "%s: no DATA section\n", argv[1]);
        return 1;
    }

    std::vector<Rec> recs;
    std::unordered_map<std::uint32_t, std::size_t> at;
    std::uint32_t max_id = 0;
    EntityScanner scanner(content);
    // Follows the end of the last record, so the input's own ENDSEC is left out and the copies
    // continue the same DATA section.
    std::uint64_t data_end = data_start;
    while (auto e = scanner.next_entity()) {
        data_end = e->end;
        const std::string_view text = content.substr(e->start, e->end - e->start);
        const std::size_t open = text.find('(');
        // Such a record still reaches the output with the unchanged input, but can't be copied;
        // references to it keep the original id.
        if (open == std::string_view::npos || e->type_name.empty()) continue;
        // The length leaves out the final ';': in "#7=IFCX(1);" the parenthesis is at 7 of 11
        // characters, so the body is the 3 characters "(1)".
        Rec r{e->id, e->type_name, IfcType::from_name(e->type_name), text.substr(open, text.size() - 1 - open), {}};
        for_each_ref(r.body, [&](std::size_t, std::size_t, std::uint32_t id) { r.refs.push_back(id); });
        at[r.id] = recs.size();
        max_id = std::max(max_id, r.id);
        recs.push_back(std::move(r));
    }
    const std::size_t n = recs.size();

    // Extends the marks in "in" to everything reachable through references. Records marked in
    // "stop" are neither marked nor followed. An explicit work list replaces recursion, so long
    // reference chains can't exhaust the stack, and the marks keep cycles from looping.
    auto closure = [&](std::vector<char>& in, const std::vector<char>* stop) {
        std::vector<std::size_t> work;
        for (std::size_t i = 0; i < n; ++i)
            if (in[i]) work.push_back(i);
        while (!work.empty()) {
            const std::size_t i = work.back();
            work.pop_back();
            for (std::uint32_t ref : recs[i].refs) {
                auto it = at.find(ref);
                if (it == at.end() || in[it->second] || (stop && (*stop)[it->second])) continue;
                in[it->second] = 1;
                work.push_back(it->second);
            }
        }
    };
    // Flags parallel to recs. Any nonzero value in copied means the record is replicated.
    std::vector<char> element(n, 0), shared(n, 0), copied(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const IfcType t = recs[i].type;
        const bool product = t.is_subtype_of(IfcType::IfcProduct);
        if (product && !t.is_subtype_of(IfcType::IfcSpatialElement) && has_geometry_by_name(recs[i].type_name))
            element[i] = 1;
        else if (product || t.is_subtype_of(IfcType::IfcContext) ||
                 t.is_subtype_of(IfcType::IfcRepresentationContext) || t == IfcType::IfcOwnerHistory)
            shared[i] = 1;
    }
    // Must be complete before copied is grown, because it is the border where that growth stops.
    // Otherwise each copy would pull in the placements and units of the shared structure.
    closure(shared, nullptr);
    for (std::size_t i = 0; i < n; ++i) copied[i] = element[i] && !shared[i];
    closure(copied, &shared);
    // Records that refer to copied ones (relations, styled items) are copied as well, with what
    // they refer to (a relation's property set or type object): sharing those between copies
    // would give them more relations than the schema allows.
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < n; ++i) {
            // Skipping shared records keeps the project and spatial structure single even if they
            // refer to something copied.
            if (copied[i] || shared[i]) continue;
            for (std::uint32_t ref : recs[i].refs)
                if (auto it = at.find(ref); it != at.end() && copied[it->second]) {
                    copied[i] = 2;
                    grew = true;
                    break;
                }
        }
        // Pulling in what the new records refer to can give further records a copied target, so
        // the scan repeats until a pass adds nothing.
        if (grew) closure(copied, &shared);
    }
    // Placements of copied elements whose parent is not copied are re-anchored per copy.
    std::unordered_map<std::uint32_t, std::string> anchor_parent;  // placement id -> parent text
    for (std::size_t i = 0; i < n; ++i) {
        if (!element[i] || !copied[i]) continue;
        std::size_t b, e;
        // Attribute 5 of an IfcProduct is its ObjectPlacement, counted from 0 after GlobalId,
        // OwnerHistory, Name, Description and ObjectType.
        if (!attribute_span(recs[i].body, 5, b, e)) continue;
        std::string_view attr = recs[i].body.substr(b, e - b);
        if (attr.size() < 2 || attr[0] != '#') continue;
        const auto pid = static_cast<std::uint32_t>(std::strtoul(std::string(attr.substr(1)).c_str(), nullptr, 10));
        auto it = at.find(pid);
        if (it == at.end() || !copied[it->second] || recs[it->second].type != IfcType::IfcLocalPlacement) continue;
        std::size_t pb, pe;
        // Attribute 0 of an IfcLocalPlacement is the parent it is relative to. It may be '$',
        // which is kept as text and later written into the offset placement unchanged.
        if (!attribute_span(recs[it->second].body, 0, pb, pe)) continue;
        std::string_view parent = recs[it->second].body.substr(pb, pe - pb);
        // A placement whose parent is copied, such as an opening placed relative to its wall,
        // already moves with that parent. Re-anchoring it too would shift it twice.
        bool parent_copied = false;
        if (parent.size() > 1 && parent[0] == '#') {
            auto pit = at.find(
                static_cast<std::uint32_t>(std::strtoul(std::string(parent.substr(1)).c_str(), nullptr, 10)));
            parent_copied = pit != at.end() && copied[pit->second];
        }
        if (!parent_copied) anchor_parent[pid] = std::string(parent);
    }
    // One offset placement per distinct parent and copy: point, axis placement, local placement.
    std::unordered_map<std::string, std::uint32_t> parent_slot;
    // Elements with the same parent share one offset placement, so 500 walls on 3 storeys need 3
    // per copy, not 500.
    for (const auto& [pid, parent] : anchor_parent) parent_slot.emplace(parent, 0);
    std::uint32_t next_slot = 0;
    std::vector<std::string> parents;
    for (auto& [parent, slot] : parent_slot) {
        // The slot equals the index in parents; the ids written for the offsets and the references
        // to them both rely on that.
        slot = next_slot++;
        parents.push_back(parent);
    }
    // Gives each copy an id range of its own. With max_id 1000 and 2 parents the stride is 1007:
    // copy 1 uses 1008 to 2007 for records and 2008 to 2013 for offsets, and copy 2 starts from
    // base 2014.
    const std::uint64_t stride = static_cast<std::uint64_t>(max_id) + 1 + 3ull * parents.size();

    std::FILE* out = std::fopen((out_path + ".tmp").c_str(), "wb");
    if (!out) {
        std::perror(out_path.c_str());
        return 1;
    }
    // The stream uses this memory until fclose, so the vector has to live at least as long.
    std::vector<char> buf(1 << 20);
    std::setvbuf(out, buf.data(), _IOFBF, buf.size());
    const std::uint64_t target = static_cast<std::uint64_t>(target_mb * 1024 * 1024);
    std::fwrite(content.data(), 1, data_end, out);
    std::fputc('\n', out);
    std::uint64_t written = data_end + 1;
    // Coordinates are in the file's unit: 60 m becomes 60000 in a millimetre model.
    const double step = step_m * length_units_per_metre(content);
    std::uint64_t guid_counter = 1;
    std::string line;
    std::uint64_t copies = 0;
    for (std::uint64_t c = 1; written < target; ++c) {
        const std::uint64_t base = c * stride;
        // Tests the end of the whole range before anything of the copy is written, so no copy is
        // left half done.
        if (base + stride > 0xFFFFFFFFull) {
            std::fprintf(stderr, "ids would exceed 32 bits; stopping at %llu copies\n",
                         static_cast<unsigned long long>(c - 1));
            break;
        }
        // Lays the copies out in rows of 32. The original holds cell (0,0), which is why c starts
        // at 1; copy 33 lands one step along both axes.
        const double dx = static_cast<double>(c % 32) * step, dy = static_cast<double>(c / 32) * step;
        std::uint64_t bytes = 0;
        for (std::size_t s = 0; s < parents.size(); ++s) {
            // Three consecutive ids per parent, behind the records' range: point, axis placement,
            // local placement. The last, p0 + 2, is what re-anchored placements refer to.
            const std::uint64_t p0 = base + max_id + 1 + 3 * s;
            char point[96];
            std::snprintf(point, sizeof point, "((%.1f,%.1f,0.))", dx, dy);
            const std::string text = "#" + std::to_string(p0) + "=IFCCARTESIANPOINT" + point + ";\n#" +
                                     std::to_string(p0 + 1) + "=IFCAXIS2PLACEMENT3D(#" + std::to_string(p0) +
                                     ",$,$);\n#" + std::to_string(p0 + 2) + "=IFCLOCALPLACEMENT(" + parents[s] + ",#" +
                                     std::to_string(p0 + 1) + ");\n";
            std::fwrite(text.data(), 1, text.size(), out);
            bytes += text.size();
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!copied[i]) continue;
            const Rec& r = recs[i];
            line.clear();
            line += '#';
            line += std::to_string(r.id + base);
            line += '=';
            line += r.type_name;
            std::string_view body = r.body;
            std::size_t skip_b = 0, skip_e = 0;
            std::string replacement;
            if (auto it = anchor_parent.find(r.id); it != anchor_parent.end()) {
                // The result needs no test: a placement is in anchor_parent only if its attribute
                // 0 was found before.
                attribute_span(body, 0, skip_b, skip_e);
                replacement = "#" + std::to_string(base + max_id + 1 + 3ull * parent_slot[it->second] + 2);
            } else if (r.type.is_subtype_of(IfcType::IfcRoot) && attribute_span(body, 0, skip_b, skip_e) &&
                       body[skip_b] == '\'') {
                // The counter runs on across all copies, so no two replicated records get the same
                // GlobalId.
                replacement = "'" + guid_for(guid_counter++) + "'";
            }
            // Appends text with the ids of copied records shifted by base. Other ids stay, which
            // ties the copy to the original's shared records.
            auto remapped = [&](std::string_view part) {
                std::size_t pos = 0;
                for_each_ref(part, [&](std::size_t off, std::size_t len, std::uint32_t id) {
                    line.append(part.substr(pos, off - pos));
                    auto it = at.find(id);
                    line += '#';
                    line += std::to_string(it != at.end() && copied[it->second] ? id + base : id);
                    pos = off + len;
                });
                line.append(part.substr(pos));
            };
            // The replacement goes in untouched, since its id is already final and must not be
            // shifted again. Cutting at attribute borders leaves each part starting outside a
            // string, as for_each_ref expects.
            if (!replacement.empty()) {
                remapped(body.substr(0, skip_b));
                line += replacement;
                remapped(body.substr(skip_e));
            } else {
                remapped(body);
            }
            line += ";\n";
            std::fwrite(line.data(), 1, line.size(), out);
            bytes += line.size();
        }
        written += bytes;
        copies = c;
        // Without this stop, written would never grow and the loop would run on until the ids ran
        // out.
        if (bytes == 0) {
            std::fprintf(stderr, "the model has no elements to replicate\n");
            break;
        }
    }
    std::fputs("ENDSEC;\nEND-ISO-10303-21;\n", out);
    // The rename comes only after a successful close, so an earlier file at the output path stays
    // in place until then.
    if (std::fclose(out) != 0 || std::rename((out_path + ".tmp").c_str(), out_path.c_str()) != 0) {
        std::perror(out_path.c_str());
        return 1;
    }
    std::printf("{\"output\": \"%s\", \"bytes\": %llu, \"copies\": %llu}\n", out_path.c_str(),
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(copies));
    return 0;
}
