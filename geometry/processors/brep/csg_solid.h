#pragma once
// IfcCsgSolid: dispatch on the TreeRootExpression. Boolean trees go to the boolean evaluator,
// blocks and spheres to their primitives. Failures the evaluator records are kept for the
// element's diagnostics instead of being dropped with the evaluation.
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/csg/failure.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/router/processor.h"

namespace brisel::geometry {

// A top-level solid: fresh evaluation context, depth 0; its recorded failures are appended to
// `failures`. Operand types the evaluator does not read go to `processors` (the router's).
GeometryResult<Mesh> process_csg_solid(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                       DetailLevel detail, csg::CsgFailureList& failures,
                                       std::weak_ptr<const ProcessorTable> processors = {});

// A solid met as an operand inside a boolean tree: the tree's context and depth carry on.
GeometryResult<Mesh> process_csg_solid_nested(BooleanResultContext& context, const core::DecodedEntity& item,
                                              core::EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail);

class CsgSolidProcessor : public GeometryProcessor, public CsgFailureSource {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel detail) override {
        return process_csg_solid(item, decoder, detail, failures_, processors_);
    }
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcCsgSolid}; }
    // The boolean failures recorded since the last call; the router files them under the element.
    std::vector<csg::CsgFailure> take_failures() override { return failures_.take_all(); }
    void bind_processor_table(std::weak_ptr<const ProcessorTable> table) override { processors_ = std::move(table); }

private:
    csg::CsgFailureList failures_;
    std::weak_ptr<const ProcessorTable> processors_;
};

}  // namespace brisel::geometry
