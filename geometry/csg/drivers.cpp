// Stand-in until the exact kernel lands: every boolean keeps its host (a union keeps both
// operands joined) and records a KernelError, so callers can be written and tested against the
// final interface.
#include "geometry/csg/drivers.h"

#include <algorithm>
#include <cmath>

namespace brisel::geometry::csg {
namespace {

void record_unavailable(CsgContext& context, CsgOpKind kind) {
    record_csg_failure(context.failures, BooleanDiagnosticReason::kernel_error("exact booleans not available"), kind);
}

Mesh joined(const std::vector<Mesh>& meshes) {
    Mesh out;
    bool first = true;
    for (const Mesh& m : meshes) {
        if (m.positions.empty()) continue;
        if (first) {
            out = m;
            first = false;
        } else {
            merge_mesh(out, m);
        }
    }
    return out;
}

}  // namespace

Mesh arrangement_difference(const Mesh& host, const Mesh&) { return host; }
Mesh arrangement_union(const Mesh& a, const Mesh& b) { return joined({a, b}); }
Mesh arrangement_intersection(const Mesh&, const Mesh&) { return Mesh{}; }
Mesh arrangement_union_many(const std::vector<Mesh>& meshes) { return joined(meshes); }
std::optional<Mesh> arrangement_difference_many(const Mesh&, const std::vector<Mesh>&) { return std::nullopt; }

Mesh csg_difference(CsgContext& context, const Mesh& host, const Mesh&) {
    record_unavailable(context, CsgOpKind::Difference);
    return host;
}

Mesh csg_union(CsgContext& context, const Mesh& a, const Mesh& b) {
    record_unavailable(context, CsgOpKind::Union);
    return joined({a, b});
}

Mesh csg_intersection(CsgContext& context, const Mesh& a, const Mesh&) {
    record_unavailable(context, CsgOpKind::Intersection);
    return a;
}

Mesh csg_union_many(CsgContext& context, const std::vector<Mesh>& meshes) {
    record_unavailable(context, CsgOpKind::Union);
    return joined(meshes);
}

Mesh csg_difference_many(CsgContext&, const Mesh& host, const std::vector<Mesh>&) { return host; }

bool mesh_boxes_overlap(const Mesh& host, const Mesh& cutter) {
    if (cutter.positions.empty()) return false;
    const auto h = positions_bounds(host.positions);
    const auto c = positions_bounds(cutter.positions);
    float largest = 0.0f;
    for (int k = 0; k < 3; ++k) {
        largest = std::fmax(largest, h[k + 3] - h[k]);
        largest = std::fmax(largest, c[k + 3] - c[k]);
    }
    const float eps = 1e-6f * largest;
    for (int k = 0; k < 3; ++k) {
        if (!(h[k + 3] >= c[k] - eps) || !(h[k] <= c[k + 3] + eps)) return false;
    }
    return true;
}

bool difference_result_implausible(const Mesh&, const Mesh&) { return false; }

}  // namespace brisel::geometry::csg
