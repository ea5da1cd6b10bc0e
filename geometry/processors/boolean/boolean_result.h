#pragma once
// Evaluation of IfcBooleanResult / IfcBooleanClippingResult trees.
//
// Stand-in until the exact mesh booleans are wired in: the tree is walked with the real nesting
// limit and every operand is meshed, but no cut is made. Each boolean records a KernelError
// failure in the context and keeps what it can mesh: the first operand for a difference or an
// intersection, both operands for a union.
#include <cstdint>

#include "core/registry/processor_registry.h"
#include "geometry/csg/failure.h"
#include "geometry/router/processor.h"

namespace brisel::geometry {

inline constexpr std::uint32_t kMaxBooleanDepth = 10;

struct BooleanResultContext {
    core::ProcessorRegistry registry;
    csg::CsgFailureList failures;
    bool mode = false;
};

// `depth` is shared with IfcCsgSolid operands, so a cycle through CSG solids ends at the limit.
GeometryResult<Mesh> evaluate_boolean_result(BooleanResultContext& context, const core::DecodedEntity& root,
                                             core::EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail);

class BooleanResultProcessor : public GeometryProcessor {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel detail) override {
        return evaluate_boolean_result(context_, item, decoder, 0, detail);
    }
    std::vector<core::IfcType> supported_types() const override {
        return {core::IfcType::IfcBooleanResult, core::IfcType::IfcBooleanClippingResult};
    }
    // The failures recorded since the last call, for the element's diagnostics.
    std::vector<csg::CsgFailure> take_failures() { return context_.failures.take_all(); }

private:
    BooleanResultContext context_;
};

}  // namespace brisel::geometry
