// probe element FILE ID [--detail L] [--parts]: meshes one element through the router, cuts its
// openings as the pipeline does, and prints vertex and triangle counts, bounds, why items could not
// be meshed, and every boolean step and opening cut that failed, with its reason.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/decoder/entity_decoder.h"
#include "core/types/ifc_type.h"
#include "core/util/mapped_file.h"
#include "geometry/csg/csg.h"
#include "geometry/env_switches.h"
#include "geometry/router/diagnostics.h"
#include "geometry/router/element.h"
#include "geometry/router/router.h"
#include "geometry/voids/with_voids.h"
#include "processing/relations/model_relations.h"
#include "processing/relations/relations.h"
#include "tools/probe/probe.h"

namespace brisel::probe {
namespace {

using nlohmann::ordered_json;

ordered_json mesh_json(const geometry::Mesh& m) {
    ordered_json out;
    out["vertices"] = m.vertex_count();
    out["triangles"] = m.triangle_count();
    if (m.vertex_count() > 0) {
        double lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<double>::infinity();
            hi[a] = -lo[a];
        }
        for (std::size_t i = 0; i + 3 <= m.positions.size(); i += 3) {
            for (std::size_t a = 0; a < 3; ++a) {
                const double v = m.positions[i + a] + m.origin[a];
                lo[a] = std::fmin(lo[a], v);
                hi[a] = std::fmax(hi[a], v);
            }
        }
        out["bounds"] = {{"min", {lo[0], lo[1], lo[2]}}, {"max", {hi[0], hi[1], hi[2]}}};
    }
    out["instanced"] = m.instance.has_value();
    return out;
}

// The openings the geometry run cuts from the element: those its IfcRelVoidsElement records
// give it, and those of the aggregate it is a part of.
std::vector<std::uint32_t> openings_of(std::string_view content, core::EntityDecoder& dec, std::uint32_t host) {
    const processing::OpeningRelations relations = processing::read_opening_relations(content, dec);
    auto it = relations.openings_of_host.find(host);
    return it == relations.openings_of_host.end() ? std::vector<std::uint32_t>{} : it->second;
}

const char* op_name(geometry::csg::CsgOpKind k) {
    switch (k) {
        case geometry::csg::CsgOpKind::Difference: return "difference";
        case geometry::csg::CsgOpKind::Union: return "union";
        case geometry::csg::CsgOpKind::Intersection: return "intersection";
        case geometry::csg::CsgOpKind::Other: break;
    }
    return "other";
}

// Which operand a refusal names and what is wrong with it: "operand" is the host or the cutter of
// a difference, else the first or the second operand; "refused" says it in a sentence, naming the
// opening or boolean item that recorded it.
void refused_operand_json(const geometry::csg::CsgFailure& f, const ordered_json& item_type, ordered_json& j) {
    using Reason = geometry::csg::BooleanDiagnosticReason;
    const Reason& r = f.reason;
    if (r.operand == Reason::Operand::Unknown) return;
    const bool second = r.operand == Reason::Operand::Second;
    const bool difference = f.op_kind == geometry::csg::CsgOpKind::Difference;
    const char* operand = difference ? (second ? "cutter" : "host") : (second ? "second" : "first");
    j["operand"] = operand;
    j["operand_position"] = second ? "second" : "first";
    if (r.operand_index) j["operand_index"] = *r.operand_index;
    std::string who = std::string("the ") + operand + (difference ? "" : " operand");
    if (f.item != 0 && item_type.is_string()) {
        const std::string type = item_type.get<std::string>();
        // A cut of an opening names the opening as its cutter; a boolean item is the one whose operand it is.
        if (type == "IfcOpeningElement" && second) who += " (" + type + " #" + std::to_string(f.item) + ")";
        else who += " of " + type + " #" + std::to_string(f.item);
    }
    switch (r.fault) {
        case Reason::Fault::OpenEdges:
            j["fault"] = "open edges";
            j["open_edges"] = r.open_edges;
            j["refused"] = who + " is open: " + std::to_string(r.open_edges) +
                           (r.open_edges == 1 ? " edge that no other face meets" : " edges that no other face meets");
            break;
        case Reason::Fault::Empty:
            j["fault"] = "empty";
            j["refused"] = who + " is empty: it holds no triangle";
            break;
        case Reason::Fault::Unknown: break;
    }
}

// Each failed step: the boolean item that recorded it (its type), the reason and what it carries.
ordered_json failures_json(const std::vector<geometry::csg::CsgFailure>& list, core::EntityDecoder& dec) {
    ordered_json out = ordered_json::array();
    for (const geometry::csg::CsgFailure& f : list) {
        ordered_json j;
        if (f.item != 0) {
            j["item"] = f.item;
            if (auto e = dec.decode_by_id(f.item)) j["item_type"] = std::string(e->ifc_type.name());
        }
        j["reason"] = std::string(f.reason.name());
        j["op"] = op_name(f.op_kind);
        if (!f.reason.text.empty()) j["detail"] = f.reason.text;
        if (f.reason.kind == geometry::csg::BooleanDiagnosticReason::Kind::OperandTooLarge)
            j["triangles"] = {f.reason.host_triangles, f.reason.cutter_triangles};
        refused_operand_json(f, j.contains("item_type") ? j["item_type"] : ordered_json(), j);
        out.push_back(std::move(j));
    }
    return out;
}

int run_element(const std::vector<std::string>& args) {
    std::string path;
    std::uint32_t id = 0;
    bool have_id = false, parts = false;
    unsigned detail = 2;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--parts") {
            parts = true;
        } else if (a == "--detail" && i + 1 < args.size()) {
            const std::string& v = args[++i];
            if (std::from_chars(v.data(), v.data() + v.size(), detail).ec != std::errc() || detail > 4) {
                std::fprintf(stderr, "probe element: --detail takes 0 to 4\n");
                return 2;
            }
        } else if (path.empty()) {
            path = a;
        } else if (!have_id) {
            std::string t = a;
            if (!t.empty() && t[0] == '#') t.erase(0, 1);
            const auto r = std::from_chars(t.data(), t.data() + t.size(), id);
            if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
                std::fprintf(stderr, "probe element: not an entity id: %s\n", a.c_str());
                return 2;
            }
            have_id = true;
        }
    }
    if (path.empty() || !have_id) {
        std::fprintf(stderr, "usage: probe element FILE ID [--detail L] [--parts]\n");
        return 2;
    }
    auto file = core::MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), file.error().to_string().c_str());
        return 1;
    }
    core::EntityDecoder dec(file->bytes());
    // Outside a run no element budget is begun; each boolean still has its own limit.
    geometry::csg::set_budget_limits(
        geometry::csg::budget_limits_from(geometry::env::csg_budget(), geometry::env::csg_element_budget()));
    auto router = geometry::GeometryRouter::with_scale_and_detail(dec.length_unit_scale(),
                                                                  static_cast<geometry::DetailLevel>(detail));
    ordered_json out;
    out["id"] = id;
    auto element = dec.decode_by_id(id);
    if (!element) {
        out["error"] = element.error().to_string();
        std::printf("%s\n", out.dump().c_str());
        return 1;
    }
    out["type"] = std::string(element->ifc_type.name());
    // An alignment follows its nests, which a run reads once and hands over; so does this.
    if (element->ifc_type.is_subtype_of(core::IfcType::IfcAlignment))
        dec.set_nested_parts(
            std::make_shared<const core::NestedParts>(processing::read_nested_parts(file->bytes(), dec)));
    bool ok = true;
    const std::vector<std::uint32_t> openings = openings_of(file->bytes(), dec, id);
    if (!openings.empty()) out["openings"] = openings;
    if (!openings.empty()) {
        // Cut as the pipeline cuts: part by part, the failures of each cut filed under the element.
        geometry::OpeningsTable table{{id, openings}};
        auto r = geometry::process_element_with_voids(router, *element, dec, table);
        if (r) {
            geometry::Mesh all;
            ordered_json list = ordered_json::array();
            for (const auto& p : *r) {
                if (parts) {
                    ordered_json j = mesh_json(p.mesh);
                    j["item"] = p.item_id;
                    list.push_back(j);
                }
                geometry::merge_mesh(all, p.mesh);
            }
            if (parts) {
                out["parts"] = list;
            } else {
                const ordered_json m = mesh_json(all);
                for (const auto& [k, v] : m.items()) out[k] = v;
            }
        } else {
            out["error"] = r.error().to_string();
            ok = false;
        }
    } else if (parts) {
        auto r = geometry::process_element_parts(router, *element, dec, false);
        if (r) {
            ordered_json list = ordered_json::array();
            for (const auto& p : *r) {
                ordered_json j = mesh_json(p.mesh);
                j["item"] = p.item_id;
                list.push_back(j);
            }
            out["parts"] = list;
        } else {
            out["error"] = r.error().to_string();
            ok = false;
        }
    } else {
        auto r = geometry::process_element(router, *element, dec);
        if (r) {
            const ordered_json m = mesh_json(*r);
            for (const auto& [k, v] : m.items()) out[k] = v;
        } else {
            out["error"] = r.error().to_string();
            ok = false;
        }
    }
    ordered_json reasons = ordered_json::object();
    for (const auto& [reason, n] : geometry::take_item_failures(router)) reasons[reason] = n;
    out["item_failures"] = reasons;
    std::vector<geometry::csg::CsgFailure> failed;
    for (auto& [element_id, list] : geometry::flush_thread_diagnostics(router))
        failed.insert(failed.end(), list.begin(), list.end());
    out["csg_failures"] = failures_json(failed, dec);
    std::printf("%s\n", out.dump().c_str());
    return ok ? 0 : 1;
}

}  // namespace

PROBE_COMMAND("element", "FILE ID [--detail L] [--parts]  mesh one element; counts, bounds, diagnostics", run_element);

}  // namespace brisel::probe
