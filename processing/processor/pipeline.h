#pragma once
// The engine's entry for a whole model: bytes in, meshes to the sink batch by batch, and the
// run's counts, timings, diagnostics, instances and georeferencing in the result.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "processing/processor/types.h"

namespace brisel::processing {

// Always returns a result; records, elements and representations that fail are skipped or
// counted. The sink is called on the calling thread only.
ProcessingResult process_geometry(const char* data, std::uint64_t length, const ProcessingOptions& options,
                                  MeshSink& sink);

// What a run found wrong with its input, for a user: the scan errors, then
// "3 records repeat an earlier #id (the first is kept)" when there are such records, then one
// line per kind of element note ("element #12: IfcTriangulatedFaceSet #9: 1 of 2 triangles
// dropped: ...", with how many more like it).
std::vector<std::string> input_warnings(const ProcessingResult& result);
// The warnings joined by "; ".
std::string join_input_warnings(const std::vector<std::string>& warnings);

// One line per reason of the elements that failed, then of those that lost parts and still meshed:
// "failed: <reason> x2 (first #15: <its error>)" and "lost: <reason> x1 (first #40: <detail>)".
std::vector<std::string> element_record_lines(const ProcessingResult& result);

// "NoBoundsOverlap=2 EmptyOperand=1": the pairs in the given order, one space between.
std::string format_failure_breakdown(const std::vector<std::pair<std::string, std::uint64_t>>& pairs);

}  // namespace brisel::processing
