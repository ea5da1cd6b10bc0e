#pragma once
// IfcCsgSolid: dispatch on the TreeRootExpression. Boolean trees go to the boolean evaluator,
// blocks and spheres to their primitives. Failures the evaluator records are kept for the
// element's diagnostics instead of being dropped with the evaluation.
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/csg/csg.h"
#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/processors/processor.h"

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
                                 const core::ProcessorRegistry&, DetailLevel detail) const override {
        std::vector<csg::CsgFailure> dropped;
        return process_recording(item, decoder, detail, dropped);
    }
    GeometryResult<Mesh> process_recording(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                           DetailLevel detail, std::vector<csg::CsgFailure>& failures) const override {
        csg::CsgFailureList recorded;
        auto mesh = process_csg_solid(item, decoder, detail, recorded, processors_);
        for (csg::CsgFailure& f : recorded.take_all()) failures.push_back(std::move(f));
        return mesh;
    }
    std::vector<core::IfcType> supported_types() const override { return {core::IfcType::IfcCsgSolid}; }
    void bind_processor_table(std::weak_ptr<const ProcessorTable> table) override { processors_ = std::move(table); }

private:
    std::weak_ptr<const ProcessorTable> processors_;
};

}  // namespace brisel::geometry
