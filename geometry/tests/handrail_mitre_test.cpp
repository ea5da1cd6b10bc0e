// A round handrail tube with a T-slot in its foot, extruded and mitred at its end by an unbounded
// half-space, as balcony railings are modelled: the section's arcs end on its lines within
// rounding. The clipped solid is closed and holds the volume of the clipped prism at every mitre
// angle and detail level.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/processors/boolean/boolean_result.h"
#include "geometry/profiles/profile_resolution.h"
#include "geometry/solid_check.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using testing::step_real;
using testing::StepFixture;

struct Records {
    std::string text;
    std::uint32_t next = 1;
    std::string add(const std::string& body) {
        text += "#" + std::to_string(next) + "=" + body + ";\n";
        return "#" + std::to_string(next++);
    }
    std::string point(const std::string& x, const std::string& y) {
        return add("IFCCARTESIANPOINT((" + x + "," + y + "))");
    }
    // A composite curve segment over an arc of the circle about (0, cy), trimmed by points.
    std::string arc(const std::string& radius, const std::string& cy, std::pair<std::string, std::string> from,
                    std::pair<std::string, std::string> to) {
        const std::string c = point("0.", cy);
        const std::string circle = add("IFCCIRCLE(" + add("IFCAXIS2PLACEMENT2D(" + c + ",$)") + "," + radius + ")");
        const std::string a = point(from.first, from.second), b = point(to.first, to.second);
        return add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," +
                   add("IFCTRIMMEDCURVE(" + circle + ",(" + a + "),(" + b + "),.T.,.CARTESIAN.)") + ")");
    }
    // Segments over lines from point to point, each trimmed by its ends.
    std::vector<std::string> lines(const std::vector<std::pair<std::string, std::string>>& pts) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
            const double ax = std::stod(pts[i].first), ay = std::stod(pts[i].second);
            const double bx = std::stod(pts[i + 1].first), by = std::stod(pts[i + 1].second);
            const double l = std::hypot(bx - ax, by - ay);
            const std::string d = add("IFCDIRECTION((" + step_real((bx - ax) / l) + "," + step_real((by - ay) / l) +
                                      "))");
            const std::string a = point(pts[i].first, pts[i].second);
            const std::string line = add("IFCLINE(" + a + "," + add("IFCVECTOR(" + d + ",1.)") + ")");
            const std::string b = point(pts[i + 1].first, pts[i + 1].second);
            out.push_back(add("IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.," +
                              add("IFCTRIMMEDCURVE(" + line + ",(" + a + "),(" + b + "),.T.,.CARTESIAN.)") + ")"));
        }
        return out;
    }
    std::string composite(const std::vector<std::string>& segments) {
        std::string list;
        for (const std::string& s : segments) list += (list.empty() ? "" : ",") + s;
        return add("IFCCOMPOSITECURVE((" + list + "),.F.)");
    }
};

constexpr double kLength = 562.1;

struct Handrail {
    std::string records;
    std::uint32_t profile = 0, clipped = 0;
};

// The section in millimetres, its arcs trimmed at (+-x, 0); the mitre plane through
// (11.06, 0, -547.18) with normal (sin a, 0, -cos a), AgreementFlag F.
Handrail handrail(double degrees, const std::string& x = "9.98172436584633") {
    Records r;
    const std::string cy = "20.1647013041172", y = "3.1481652288757", mx = "-" + x;
    std::vector<std::string> outer = {r.arc("22.5", cy, {x, "0."}, {mx, "0."})};
    for (const std::string& s : r.lines({{mx, "0."},
                                         {"-4.25", "0."},
                                         {"-4.25", "2."},
                                         {"-7.", "2."},
                                         {"-7.", "10."},
                                         {"7.", "10."},
                                         {"7.", "2."},
                                         {"4.25", "2."},
                                         {"4.25", "0."},
                                         {x, "0."}}))
        outer.push_back(s);
    std::vector<std::string> inner = r.lines({{"-9.", y}, {"-9.", "13."}, {"9.", "13."}, {"9.", y}});
    inner.push_back(r.arc("19.25", cy, {"9.", y}, {"-9.", y}));
    const std::string o = r.composite(outer), v = r.composite(inner);
    Handrail h;
    const std::string profile = r.add("IFCARBITRARYPROFILEDEFWITHVOIDS(.AREA.,'rail'," + o + ",(" + v + "))");
    const std::string place = r.add("IFCAXIS2PLACEMENT3D(" + r.add("IFCCARTESIANPOINT((0.,0.,0.))") + ",$,$)");
    const std::string solid = r.add("IFCEXTRUDEDAREASOLID(" + profile + "," + place + "," +
                                    r.add("IFCDIRECTION((0.,0.,-1.))") + "," + step_real(kLength) + ")");
    const double a = degrees * M_PI / 180.0;
    const std::string pp = r.add("IFCCARTESIANPOINT((11.06,0.,-547.18))");
    const std::string n = r.add("IFCDIRECTION((" + step_real(std::sin(a)) + ",0.," + step_real(-std::cos(a)) + "))");
    const std::string plane = r.add("IFCPLANE(" + r.add("IFCAXIS2PLACEMENT3D(" + pp + "," + n + ",$)") + ")");
    const std::string half = r.add("IFCHALFSPACESOLID(" + plane + ",.F.)");
    r.add("IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.," + solid + "," + half + ")");
    h.records = r.text;
    h.profile = static_cast<std::uint32_t>(std::stoul(profile.substr(1)));
    h.clipped = r.next - 1;
    return h;
}

// Signed area and first moment in x of a ring (Green's theorem; any simple ring, any turn).
struct Moments {
    double area = 0, sx = 0;
};
Moments moments(const Ring2& ring) {
    Moments m;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2& p = ring[i];
        const Point2& q = ring[(i + 1) % ring.size()];
        const double c = p.x * q.y - q.x * p.y;
        m.area += c / 2;
        m.sx += (p.x + q.x) * c / 6;
    }
    return m;
}

// The part of the ring with x below (left) or above the line x = x0. The cut may leave edges
// running along the line both ways; they add nothing to the integrals.
Ring2 side_of(const Ring2& ring, double x0, bool left) {
    Ring2 out;
    const auto in = [&](const Point2& p) { return left ? p.x <= x0 : p.x >= x0; };
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2& p = ring[i];
        const Point2& q = ring[(i + 1) % ring.size()];
        if (in(p)) out.push_back(p);
        if (in(p) != in(q) && p.x != x0 && q.x != x0) out.push_back({x0, p.y + (q.y - p.y) * (x0 - p.x) / (q.x - p.x)});
    }
    return out;
}

// The volume the clip keeps of the extrusion of `profile` down to -kLength: over a profile
// point (x, y) the solid runs from z = 0 down to the plane z = -547.18 + (x - 11.06) tan a, or
// to the end face where the plane passes beyond it.
double clipped_volume(const Profile2D& profile, double tan_a) {
    const double x0 = 11.06 - (kLength - 547.18) / tan_a;
    double v = 0;
    const auto ring_volume = [&](const Ring2& ring) {
        const Moments l = moments(side_of(ring, x0, true)), r = moments(side_of(ring, x0, false));
        const double sign = moments(ring).area < 0 ? -1 : 1;
        return sign * (kLength * l.area + (547.18 + 11.06 * tan_a) * r.area - tan_a * r.sx);
    };
    v += ring_volume(profile.outer);
    for (const Ring2& hole : profile.holes) v -= ring_volume(hole);
    return v;
}

struct Case {
    double degrees;
    std::string trim_x;
};

// The model's trim digits fail at 24 and 45 degrees from detail 2 (45: from detail 1) without
// the walls of the arcs' ends; rounded, they never did.
TEST(HandrailMitre, ClippedTubeIsClosedWithTheClippedPrismVolumeAtEveryAngleAndDetail) {
    const std::vector<Case> cases = {{1, "9.98172436584633"},  {5, "9.98172436584633"},  {10, "9.98172436584633"},
                                     {24, "9.98172436584633"}, {30, "9.98172436584633"}, {45, "9.98172436584633"},
                                     {60, "9.98172436584633"}, {24, "9.98172"},          {45, "9.98172"}};
    for (const Case& c : cases)
        for (int detail = 0; detail <= 4; ++detail) {
            const std::string what = std::to_string(c.degrees) + " degrees, trim x " + c.trim_x + ", detail " +
                                     std::to_string(detail);
            const Handrail h = handrail(c.degrees, c.trim_x);
            StepFixture f(h.records, 1.0, 0.001);  // a millimetre model
            auto profile = process_profile(testing::processor_at(detail), f.entity(h.profile), f.decoder());
            ASSERT_TRUE(profile.has_value()) << what << ": " << profile.error().to_string();
            const BooleanResultProcessor p;
            std::vector<csg::CsgFailure> failures;
            auto m = p.process_recording(f.entity(h.clipped), f.decoder(), static_cast<DetailLevel>(detail), failures);
            ASSERT_TRUE(m.has_value()) << what << ": " << m.error().to_string();
            EXPECT_TRUE(failures.empty()) << what << ": " << failures.front().reason.name();
            const SolidCheck s = check_solid(*m);
            EXPECT_TRUE(s.closed) << what << ": " << s.open_edges << " open edges";
            const double a = c.degrees * M_PI / 180.0;
            const double expected = clipped_volume(*profile, std::sin(a) / std::cos(a));
            EXPECT_NEAR(s.signed_volume, expected, 1e-6 * expected) << what;
        }
}

}  // namespace
}  // namespace brisel::geometry
