// A faceted B-rep whose one closed shell holds a solid and, inside it, a cavity comes out with the
// cavity facing inwards, so the element's meshed volume is the body's less the cavity's: the
// NetVolume the file states. The shape is a precast cast-in anchor: a block with a small
// 12-sided cone frustum inside it, in a millimetre model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "processing/processor/pipeline.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

using P3 = std::array<double, 3>;

std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".";
    return s;
}

// Records appended one by one, numbered from 100.
struct Records {
    std::string text;
    std::uint32_t next = 100;
    std::uint32_t add(const std::string& body) {
        text += "#" + std::to_string(next) + "=" + body + ";\n";
        return next++;
    }
    std::string ref(std::uint32_t id) const { return "#" + std::to_string(id); }
    // A planar face over the given corners, in the order given.
    std::uint32_t face(const std::vector<P3>& loop) {
        std::string pts;
        for (const P3& p : loop)
            pts += (pts.empty() ? "" : ",") +
                   ref(add("IFCCARTESIANPOINT((" + num(p[0]) + "," + num(p[1]) + "," + num(p[2]) + "))"));
        const std::uint32_t poly = add("IFCPOLYLOOP((" + pts + "))");
        return add("IFCFACE((" + ref(add("IFCFACEOUTERBOUND(" + ref(poly) + ",.T.)")) + "))");
    }
};

constexpr double kL = 100, kW = 80, kH = 150;              // the block, mm
constexpr double kR0 = 20, kR1 = 12, kZ0 = 40, kZ1 = 100;  // the frustum, mm
constexpr int kSides = 12;

// The block's faces outwards; the frustum's inwards (or outwards when `cavity_outwards`).
std::vector<std::vector<P3>> anchor_faces(bool cavity_outwards) {
    std::vector<std::vector<P3>> f = {
        {{0, 0, 0}, {0, kW, 0}, {kL, kW, 0}, {kL, 0, 0}}, {{0, 0, kH}, {kL, 0, kH}, {kL, kW, kH}, {0, kW, kH}},
        {{0, 0, 0}, {kL, 0, 0}, {kL, 0, kH}, {0, 0, kH}}, {{0, kW, 0}, {0, kW, kH}, {kL, kW, kH}, {kL, kW, 0}},
        {{0, 0, 0}, {0, 0, kH}, {0, kW, kH}, {0, kW, 0}}, {{kL, 0, 0}, {kL, kW, 0}, {kL, kW, kH}, {kL, 0, kH}},
    };
    const double cx = kL / 2, cy = kW / 2;
    std::vector<P3> bottom, top;
    for (int i = 0; i < kSides; ++i) {
        const double a = 2 * M_PI * i / kSides;
        bottom.push_back({cx + kR0 * std::cos(a), cy + kR0 * std::sin(a), kZ0});
        top.push_back({cx + kR1 * std::cos(a), cy + kR1 * std::sin(a), kZ1});
    }
    std::vector<std::vector<P3>> cavity;
    cavity.push_back(top);                                              // counter-clockwise from above: up
    cavity.push_back(std::vector<P3>(bottom.rbegin(), bottom.rend()));  // down
    for (int i = 0; i < kSides; ++i) {
        const int j = (i + 1) % kSides;
        cavity.push_back({bottom[i], bottom[j], top[j], top[i]});
    }
    for (auto& loop : cavity) {
        if (!cavity_outwards) std::reverse(loop.begin(), loop.end());
        f.push_back(loop);
    }
    return f;
}

// Two anchors, placed apart and turned, each an IfcDiscreteAccessory with a NetVolume quantity:
// the first's cavity faces inwards as exported, the second's outwards.
std::string anchor_model() {
    const double frustum = (kZ1 - kZ0) / 3 *
                           (3 * kR0 * kR0 + 3 * kR1 * kR1 + std::sqrt(9 * kR0 * kR0 * kR1 * kR1));  // 12-gon area 3 r^2
    const double net = (kL * kW * kH - frustum) * 1e-9;                                             // m3
    Records r;
    const std::uint32_t mm = r.add("IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.)");
    const std::uint32_t m3 = r.add("IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.)");
    const std::uint32_t units = r.add("IFCUNITASSIGNMENT((" + r.ref(mm) + "," + r.ref(m3) + "))");
    r.add("IFCPROJECT('p',$,'P',$,$,$,$,$," + r.ref(units) + ")");
    const std::uint32_t up = r.add("IFCDIRECTION((0.,0.,1.))");
    for (int k = 0; k < 2; ++k) {
        std::string faces;
        for (const auto& loop : anchor_faces(k == 1)) faces += (faces.empty() ? "" : ",") + r.ref(r.face(loop));
        const std::uint32_t brep = r.add("IFCFACETEDBREP(" + r.ref(r.add("IFCCLOSEDSHELL((" + faces + "))")) + ")");
        const std::uint32_t rep = r.add("IFCSHAPEREPRESENTATION($,'Body','Brep',(" + r.ref(brep) + "))");
        const std::uint32_t shape = r.add("IFCPRODUCTDEFINITIONSHAPE($,$,(" + r.ref(rep) + "))");
        const std::uint32_t at = r.add("IFCCARTESIANPOINT((" + num(1234.5 + 700 * k) + ",-321.25,2750.))");
        const std::uint32_t x = r.add(k ? "IFCDIRECTION((0.6,0.8,0.))" : "IFCDIRECTION((1.,0.,0.))");
        const std::uint32_t axes = r.add("IFCAXIS2PLACEMENT3D(" + r.ref(at) + "," + r.ref(up) + "," + r.ref(x) + ")");
        const std::uint32_t place = r.add("IFCLOCALPLACEMENT($," + r.ref(axes) + ")");
        const std::uint32_t anchor = r.add("IFCDISCRETEACCESSORY('a" + std::to_string(k) + "',$,'Anchor',$,$," +
                                           r.ref(place) + "," + r.ref(shape) + ",$,$)");
        const std::uint32_t q = r.add("IFCQUANTITYVOLUME('NetVolume',$,$," + num(net) + ",$)");
        const std::uint32_t set = r.add("IFCELEMENTQUANTITY('q" + std::to_string(k) + "',$,'Qto',$,$,(" + r.ref(q) +
                                        "))");
        r.add("IFCRELDEFINESBYPROPERTIES('r" + std::to_string(k) + "',$,$,$,(" + r.ref(anchor) + ")," + r.ref(set) +
              ")");
    }
    return testing::ifc_file(r.text);
}

// Element id -> the NetVolume its IfcElementQuantity states (one quantity a set here).
std::map<std::uint32_t, double> net_volumes(const std::string& text) {
    core::EntityDecoder dec(text);
    std::map<std::uint32_t, double> out;
    core::EntityScanner scanner(text);
    while (auto e = scanner.next_entity()) {
        if (e->type_name != "IFCRELDEFINESBYPROPERTIES") continue;
        auto rel = dec.decode_by_id(e->id);
        if (!rel || !rel->ref_at(5)) continue;
        auto set = dec.decode_by_id(*rel->ref_at(5));
        const auto quantities = set ? set->attr_ref_ids(5) : std::nullopt;
        if (!quantities || quantities->empty()) continue;
        auto quantity = dec.decode_by_id(quantities->front());
        if (!quantity) continue;
        for (std::uint32_t id : rel->attr_ref_ids(4).value_or(std::vector<std::uint32_t>{}))
            out[id] = quantity->as_float(3).value_or(0);
    }
    return out;
}

double signed_volume(const MeshData& m) {
    double v = 0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        std::array<P3, 3> p;
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) p[c][k] = m.positions[3 * m.indices[t + c] + k];
        v += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
              p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
             6;
    }
    return v;
}

TEST(ShellCavity, CastInAnchorMeetsItsNetVolume) {
    const std::string text = anchor_model();
    const auto quantities = net_volumes(text);
    ASSERT_EQ(quantities.size(), 2u);
    testing::KeepingSink sink;
    (void)process_geometry(text.data(), text.size(), ProcessingOptions{}, sink);
    std::map<std::uint32_t, double> meshed;
    for (const MeshData& m : sink.meshes) meshed[m.express_id] += signed_volume(m);
    for (const auto& [id, net] : quantities) {
        ASSERT_TRUE(meshed.count(id)) << "#" << id << " has no mesh";
        // Turned solid, the cavity would put the anchor 8.2% over.
        EXPECT_NEAR(meshed.at(id) / net, 1.0, 1e-4)
            << "#" << id << ": meshed " << meshed.at(id) << " m3, NetVolume " << net << " m3";
    }
}

}  // namespace
}  // namespace brisel::processing
