#pragma once
// Evaluation of IfcBooleanResult / IfcBooleanClippingResult trees over the mesh booleans.
//
// A left-deep chain (each result taking the previous one as its first operand) is walked down
// without recursion and its cutters are applied bottom-up, so a wall with forty cuts is one loop,
// not forty nested calls. Nesting through second operands and IfcCsgSolid operands counts against
// the depth limit; a cycle ends with the nesting text. Every failed or skipped cut leaves a record
// in the context's failure list and a usable mesh.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/registry/processor_registry.h"
#include "geometry/csg/csg.h"
#include "geometry/processors/processor.h"

namespace brisel::geometry {

inline constexpr std::uint32_t kMaxBooleanDepth = 10;
// Left-deep chains longer than this are refused (a real wall has tens of cuts; this is hostile).
inline constexpr std::size_t kMaxBooleanChainLength = 100000;
// Boolean levels one item may walk in all, nested chains included: second operands that are long
// chains, met at every level of another, would otherwise multiply.
inline constexpr std::uint64_t kMaxBooleanLevelsPerItem = 200000;

// The state one evaluation works with: the registry handed to operand processors, the failure
// records of the cuts, the mode byte (1: the small-cutter skip applies at every detail level), and
// the router's processors, which mesh operand types the evaluator has no reader of its own for.
struct BooleanResultContext {
    core::ProcessorRegistry registry;
    csg::CsgFailureList failures;
    std::uint8_t mode = 0;
    std::weak_ptr<const ProcessorTable> fallback_processors;
    std::uint64_t levels_walked = 0;  // since the item's evaluation started
    std::uint32_t current_level = 0;  // the boolean item being applied: records name it
    // Polygonal half-spaces whose prisms hold all their planes take are cut by the planes (the same
    // solid without the kernel); off, every one goes the prism road, as for comparing the two.
    bool plane_road = true;
    // A box host whose polygonal half-spaces each take a box of it (planes and rectangles on the
    // world's axes) is cut on the box grid, without the kernel; off, as for comparing the two,
    // the kernel cuts it.
    bool box_road = true;
};

// `depth` counts nesting that is not a first-operand chain: second operands that are booleans and
// IfcCsgSolid operands, so a cycle through CSG solids ends at the limit too.
GeometryResult<Mesh> evaluate_boolean_result(BooleanResultContext& context, const core::DecodedEntity& root,
                                             core::EntityDecoder& decoder, std::uint32_t depth, DetailLevel detail);

// Whether the cutter's largest extent is below FERRUNE_FAST_CUT_RATIO of the host's.
bool cutter_is_small(std::span<const float> host_positions, std::span<const float> cutter_positions);

// For a half-space difference: when the result is empty while some corner of the host's box lies
// within max(0.001 x diagonal, 0.001) of the plane, the host (the plane sits on the host's own
// face, so emptying it is an authoring slip); otherwise the result.
Mesh guard_emptied_host(Mesh host, Mesh result, const Vec3& plane_point, const Vec3& plane_normal);

// Processors whose items are boolean trees hand the failure records of their cuts to the caller
// (the router files them under the element being meshed); `process` drops them.
class CsgFailureSource {
public:
    virtual ~CsgFailureSource() = default;
    // The item's mesh, with the failures its cuts recorded appended to `failures`.
    virtual GeometryResult<Mesh> process_recording(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                                   DetailLevel detail,
                                                   std::vector<csg::CsgFailure>& failures) const = 0;
    // The table the processor sits in, for operand types the evaluator does not read itself;
    // bound once while the table is built, before it is shared.
    virtual void bind_processor_table(std::weak_ptr<const ProcessorTable> table) = 0;
};

class BooleanResultProcessor : public GeometryProcessor, public CsgFailureSource {
public:
    GeometryResult<Mesh> process(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                 const core::ProcessorRegistry&, DetailLevel detail) const override;
    GeometryResult<Mesh> process_recording(const core::DecodedEntity& item, core::EntityDecoder& decoder,
                                           DetailLevel detail, std::vector<csg::CsgFailure>& failures) const override;
    std::vector<core::IfcType> supported_types() const override {
        return {core::IfcType::IfcBooleanResult, core::IfcType::IfcBooleanClippingResult};
    }
    void bind_processor_table(std::weak_ptr<const ProcessorTable> table) override { processors_ = std::move(table); }

private:
    std::weak_ptr<const ProcessorTable> processors_;
};

}  // namespace brisel::geometry
