#pragma once
// Runs every extruded, revolved and swept solid item of a file through its processor and checks
// that each result is a finite, closed mesh enclosing a positive volume.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/processors/processor.h"

namespace brisel::geometry {

// One instance of each processor of extruded, tapered, revolved, swept-disk and directrix solids.
std::vector<std::shared_ptr<GeometryProcessor>> swept_solid_processors();

struct SolidProblem {
    std::uint32_t id = 0;
    std::string type;
    std::string problem;  // the error text, or what the check found
};

struct SolidSurvey {
    std::uint64_t items = 0;
    std::uint64_t solids = 0;            // closed, finite, positive volume
    std::uint64_t empty = 0;             // degenerate but well-formed input: empty mesh
    std::uint64_t open_thin = 0;         // very thin profiles extruded without caps, by design
    std::uint64_t errors = 0;            // the processor reported an error
    std::uint64_t bad = 0;               // non-finite, open or inside-out
    std::vector<SolidProblem> problems;  // errors and bad meshes, in file order
};

SolidSurvey survey_swept_solids(std::string_view content, DetailLevel detail = kDefaultDetailLevel);

}  // namespace brisel::geometry
