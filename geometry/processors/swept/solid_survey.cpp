/*
 * Walks the records of a file in scan order, meshes each one whose type a swept-solid processor
 * supports, and sorts the outcome into counters. A type-to-processor table built first decides
 * which records count as items. Every item then ends in exactly one of errors, empty, solids,
 * open_thin or bad, so those five add up to items. Errors and bad meshes also leave a problem
 * entry.
 */
#include "geometry/processors/swept/solid_survey.h"

#include <unordered_map>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "geometry/extrusion/extrusion.h"
#include "geometry/processors/extruded_area_solid.h"
#include "geometry/processors/swept/directrix.h"
#include "geometry/processors/swept/disk.h"
#include "geometry/processors/swept/revolved.h"
#include "geometry/profiles/profile_resolution.h"
#include "geometry/solid_check.h"

namespace brisel::geometry {

std::vector<std::shared_ptr<GeometryProcessor>> swept_solid_processors() {
    return {std::make_shared<ExtrudedAreaSolidProcessor>(), std::make_shared<ExtrudedAreaSolidTaperedProcessor>(),
            std::make_shared<SweptDiskSolidProcessor>(), std::make_shared<RevolvedAreaSolidProcessor>(),
            std::make_shared<DirectrixSweptAreaSolidProcessor>()};
}

namespace {

// Whether the item's profile is one that extrusion leaves without caps.
bool has_thin_profile(const core::DecodedEntity& item, core::EntityDecoder& dec) {
    // A missing reference, a failed decode or an unresolved profile all answer false, so the
    // caller then counts the mesh as bad instead of excusing it.
    const auto ref = item.ref_at(0);
    if (!ref) return false;
    auto swept = dec.decode_by_id(*ref);
    if (!swept) return false;
    ProfileProcessor profiles;
    auto profile = process_profile(profiles, *swept, dec, 0);
    return profile && is_thin_profile(profile->outer);
}

}  // namespace

SolidSurvey survey_swept_solids(std::string_view content, DetailLevel detail) {
    SolidSurvey s;
    std::unordered_map<core::IfcType, std::shared_ptr<GeometryProcessor>> table;
    const auto processors = swept_solid_processors();
    for (const auto& p : processors) {
        // Types of one processor share its instance; if two processors listed the same type, the
        // later one would win.
        for (core::IfcType t : p->supported_types()) table[t] = p;
    }
    core::EntityDecoder decoder(content);
    core::ProcessorRegistry registry;
    core::EntityScanner scanner(content);
    while (auto e = scanner.next_entity()) {
        const core::IfcType type = core::IfcType::from_name(e->type_name);
        const auto it = table.find(type);
        if (it == table.end()) continue;
        ++s.items;
        auto item = decoder.decode_at(e->start, e->end);
        // A decode failure is turned into a mesh error, so both kinds of failure take the one
        // branch below.
        GeometryResult<Mesh> mesh = item ? it->second->process(*item, decoder, registry, detail)
                                         : GeometryResult<Mesh>(tl::unexpected(GeometryError(item.error())));
        if (!mesh) {
            ++s.errors;
            s.problems.push_back({e->id, std::string(type.name()), mesh.error().to_string()});
            continue;
        }
        // Tested before the solid check, so an empty mesh is not reported as a problem.
        if (mesh->triangle_count() == 0) {
            ++s.empty;
            continue;
        }
        const SolidCheck c = check_solid(*mesh);
        if (c.ok()) {
            ++s.solids;
            continue;
        }
        // The profile is decoded and resolved a second time here, so that test comes last and runs
        // just for extrusions that failed the check. Non-finite positions or bad indices are not
        // excused by a thin profile.
        if (c.finite && c.indices_in_range && type == core::IfcType::IfcExtrudedAreaSolid &&
            has_thin_profile(*item, decoder)) {
            ++s.open_thin;
            continue;
        }
        ++s.bad;
        // The first failing test names the problem: an open mesh is reported by its edges,
        // whatever its volume.
        std::string what = !c.finite             ? "non-finite position"
                           : !c.indices_in_range ? "index out of range"
                           : !c.closed           ? "open: " + std::to_string(c.open_edges) + " unmatched edges"
                                                 : "non-positive volume " + format_f64_plain(c.signed_volume);
        s.problems.push_back({e->id, std::string(type.name()), std::move(what)});
    }
    return s;
}

}  // namespace brisel::geometry
