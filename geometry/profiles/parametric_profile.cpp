/*
 * Turns a parametric profile entity into a Profile2D: the dimensions are read by attribute index,
 * the matching ring is built, the result is centred, and the entity's own placement is applied
 * last. build_shape picks the branch by comparing the entity type, and the dimensions go through a
 * Dimensions object that keeps the first failure, so a branch can read everything and test once.
 * Checks that need several dimensions together follow that test. Oversized radii are cut down,
 * here or in the shape functions, instead of being rejected.
 */
#include "geometry/profiles/parametric_profile.h"

#include <cmath>
#include <string>

#include "geometry/mesh.h"
#include "geometry/profiles/parametric_shapes.h"

namespace brisel::geometry {
namespace {

using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcType;
using namespace read;

// Reads the required dimensions in index order; the first absent one names the failure.
class Dimensions {
public:
    // Holds the entity by reference, so the object must not outlive it; here it is only a local of
    // the function that reads the entity.
    Dimensions(const DecodedEntity& e, std::string prefix) : e_(e), prefix_(std::move(prefix)) {}

    // After a failure this returns 0.0 as a placeholder, so callers test failed() before they use
    // any value. With prefix "Circle" and no radius the error is "Circle missing Radius".
    double required(std::size_t index, const char* name) {
        if (failed_) return 0.0;
        const auto v = number_at(e_, index);
        if (!v) {
            failed_ = true;
            error_ = GeometryError::general(prefix_ + " missing " + name);
            return 0.0;
        }
        return *v;
    }
    // Absence is no failure here, and a present number is passed on as it is, negative or huge;
    // limiting it is left to the caller or the shape function.
    double optional(std::size_t index, double fallback) const { return number_at(e_, index).value_or(fallback); }
    // Positivity checks run after all required attributes were read, in the same order.
    void positive(double value, const std::string& name) {
        // Without this test the 0.0 placeholder of a missing attribute would go on to the length
        // check after the real error was found.
        if (failed_) return;
        if (auto r = check_positive_length(value, name); !r) {
            failed_ = true;
            error_ = r.error();
        }
    }
    bool failed() const { return failed_; }
    // Meaningful only once failed() is true; until then the stored message is empty.
    tl::unexpected<GeometryError> error() const { return tl::unexpected(error_); }

private:
    const DecodedEntity& e_;
    std::string prefix_;
    bool failed_ = false;
    GeometryError error_ = GeometryError::general("");
};

Profile2D single(Ring2 ring) { return Profile2D{std::move(ring), {}, {}}; }

GeometryResult<Profile2D> build_shape(const ProfileProcessor& processor, const DecodedEntity& e) {
    const DetailLevel detail = processor.detail;
    const IfcType type = type_of(e);
    if (type == IfcType::IfcRectangleProfileDef) return rectangle_profile(e);
    if (type == IfcType::IfcRoundedRectangleProfileDef) {
        Dimensions d(e, "RoundedRectangle");
        const double x = d.required(3, "XDim"), y = d.required(4, "YDim"), rr = d.required(5, "RoundingRadius");
        if (d.failed()) return d.error();
        const double hx = x / 2.0, hy = y / 2.0;
        // Limits the radius to 0 and both half sides: XDim 10, YDim 4 and radius 3 give hx 5, hy 2
        // and r 2, which makes the short sides half circles.
        const double r = std::fmin(std::fmin(std::fmax(rr, 0.0), hx), hy);
        // A half side that is zero or negative also pulls r below the limit and ends here.
        if (!(r >= 1e-9)) return rectangle_profile(e);
        return single(rounded_rectangle_ring(hx, hy, r, true, detail));
    }
    if (type == IfcType::IfcRectangleHollowProfileDef) {
        Dimensions d(e, "RectangleHollow");
        const double x = d.required(3, "XDim"), y = d.required(4, "YDim"), t = d.required(5, "WallThickness");
        if (d.failed()) return d.error();
        const double hx = x / 2.0, hy = y / 2.0;
        // The comparison is strict and negated: YDim 6 with thickness 3 fails because no opening
        // is left, and a NaN fails too.
        if (!(t < hx && t < hy)) {
            return geometry_fail("RectangleHollow WallThickness " + format_f64_plain(t) + " exceeds half dimensions (" +
                                 format_f64_plain(hx) + ", " + format_f64_plain(hy) + ")");
        }
        const double ix = hx - t, iy = hy - t;
        // Index 6 rounds the opening and index 7 the outside, each limited by its own half sides.
        // For 10 x 6 with thickness 1, an inner radius of 3 becomes 2 (iy), while an outer radius
        // of 3 stays 3 (hy).
        const double ri = std::fmin(std::fmin(std::fmax(d.optional(6, 0.0), 0.0), ix), iy);
        const double ro = std::fmin(std::fmin(std::fmax(d.optional(7, 0.0), 0.0), hx), hy);
        Profile2D p = single(rounded_rectangle_ring(hx, hy, ro, true, detail));
        // The hole is wound clockwise, against the counter-clockwise outer ring.
        add_hole(p, rounded_rectangle_ring(ix, iy, ri, false, detail));
        return p;
    }
    if (type == IfcType::IfcCircleProfileDef) {
        Dimensions d(e, "Circle");
        const double r = d.required(3, "Radius");
        if (d.failed()) return d.error();
        return single(circle_ring(r, circle_segments(detail)));
    }
    if (type == IfcType::IfcCircleHollowProfileDef) {
        Dimensions d(e, "CircleHollow");
        const double r = d.required(3, "Radius"), t = d.required(4, "WallThickness");
        if (d.failed()) return d.error();
        if (!(r > t)) {
            return geometry_fail("CircleHollow WallThickness " + format_f64_plain(t) + " exceeds Radius " +
                                 format_f64_plain(r));
        }
        // Both circles use the same segment count, so each hole vertex lies at the same angle as
        // an outer vertex and the wall is even all round.
        const std::uint64_t n = circle_segments(detail);
        Profile2D p = single(circle_ring(r, n));
        Ring2 hole = circle_ring(r - t, n);
        // circle_ring runs counter-clockwise; reversing gives the hole the opposite winding to the
        // outer ring.
        std::reverse(hole.begin(), hole.end());
        add_hole(p, std::move(hole));
        return p;
    }
    if (type == IfcType::IfcIShapeProfileDef) {
        Dimensions d(e, "I-Shape");
        const double w = d.required(3, "OverallWidth"), dp = d.required(4, "OverallDepth");
        const double web = d.required(5, "WebThickness"), ft = d.required(6, "FlangeThickness");
        if (d.failed()) return d.error();
        return single(i_shape(w, dp, web, ft, d.optional(7, 0.0), detail));
    }
    if (type == IfcType::IfcAsymmetricIShapeProfileDef) {
        Dimensions d(e, "AsymmetricI");
        const double bw = d.required(3, "BottomFlangeWidth"), dp = d.required(4, "OverallDepth");
        const double web = d.required(5, "WebThickness"), bt = d.required(6, "BottomFlangeThickness");
        // Index 7 is skipped: no radius is read for this type and its corners stay sharp.
        const double tw = d.required(8, "TopFlangeWidth");
        if (d.failed()) return d.error();
        // An absent top thickness takes the bottom one, so the check below counts it twice: depth
        // 20 with bottom thickness 12 fails as 12 + 12 = 24.
        const double tt = d.optional(9, bt);
        if (!(bt + tt < dp)) {
            return geometry_fail("AsymmetricI: OverallDepth " + format_f64_plain(dp) +
                                 " must exceed BottomFlangeThickness + TopFlangeThickness (" + format_f64_plain(bt) +
                                 " + " + format_f64_plain(tt) + " = " + format_f64_plain(bt + tt) + ")");
        }
        return single(asymmetric_i_shape(bw, dp, web, bt, tw, tt));
    }
    if (type == IfcType::IfcLShapeProfileDef) {
        Dimensions d(e, "L-Shape");
        const double dp = d.required(3, "Depth"), w = d.required(4, "Width"), t = d.required(5, "Thickness");
        // A missing Thickness is reported before a non-positive Depth, since the sign checks start
        // only when all three reads are done.
        d.positive(dp, "L-Shape Depth");
        d.positive(w, "L-Shape Width");
        d.positive(t, "L-Shape Thickness");
        if (d.failed()) return d.error();
        return single(l_shape(dp, w, t, d.optional(6, 0.0), d.optional(7, 0.0), detail));
    }
    if (type == IfcType::IfcUShapeProfileDef) {
        Dimensions d(e, "U-Shape");
        const double dp = d.required(3, "Depth"), fw = d.required(4, "FlangeWidth");
        const double wt = d.required(5, "WebThickness"), ft = d.required(6, "FlangeThickness");
        d.positive(dp, "U-Shape Depth");
        d.positive(fw, "U-Shape FlangeWidth");
        d.positive(wt, "U-Shape WebThickness");
        d.positive(ft, "U-Shape FlangeThickness");
        if (d.failed()) return d.error();
        return single(u_shape(dp, fw, wt, ft, d.optional(7, 0.0), d.optional(8, 0.0), detail));
    }
    if (type == IfcType::IfcTShapeProfileDef) {
        Dimensions d(e, "T-Shape");
        const double dp = d.required(3, "Depth"), fw = d.required(4, "FlangeWidth");
        const double wt = d.required(5, "WebThickness"), ft = d.required(6, "FlangeThickness");
        d.positive(dp, "T-Shape Depth");
        d.positive(fw, "T-Shape FlangeWidth");
        d.positive(wt, "T-Shape WebThickness");
        d.positive(ft, "T-Shape FlangeThickness");
        if (d.failed()) return d.error();
        return single(t_shape(dp, fw, wt, ft, d.optional(7, 0.0), d.optional(8, 0.0), d.optional(9, 0.0), detail));
    }
    if (type == IfcType::IfcCShapeProfileDef) {
        Dimensions d(e, "C-Shape");
        const double dp = d.required(3, "Depth"), w = d.required(4, "Width"), t = d.required(5, "WallThickness");
        d.positive(dp, "C-Shape Depth");
        d.positive(w, "C-Shape Width");
        d.positive(t, "C-Shape WallThickness");
        if (d.failed()) return d.error();
        // Without a value at index 6 the lip is twice the wall: thickness 2 gives 4, measured from
        // the outer face, so it stands 2 clear of the flange's inner face.
        return single(c_shape(dp, w, t, d.optional(6, 2.0 * t)));
    }
    if (type == IfcType::IfcZShapeProfileDef) {
        Dimensions d(e, "Z-Shape");
        const double dp = d.required(3, "Depth"), fw = d.required(4, "FlangeWidth");
        const double wt = d.required(5, "WebThickness"), ft = d.required(6, "FlangeThickness");
        d.positive(dp, "Z-Shape Depth");
        d.positive(fw, "Z-Shape FlangeWidth");
        d.positive(wt, "Z-Shape WebThickness");
        d.positive(ft, "Z-Shape FlangeThickness");
        if (d.failed()) return d.error();
        return single(z_shape(dp, fw, wt, ft));
    }
    return geometry_fail("Unsupported parametric profile: " + std::string(type.name()));
}

}  // namespace

// Also serves the rounded rectangle whose radius came out as nothing; XDim and YDim were already
// read there, so this second read finds them again.
GeometryResult<Profile2D> rectangle_profile(const DecodedEntity& profile) {
    Dimensions d(profile, "Rectangle");
    const double x = d.required(3, "XDim"), y = d.required(4, "YDim");
    if (d.failed()) return d.error();
    return single(rectangle_shape(x, y));
}

GeometryResult<void> apply_profile_position(Profile2D& profile, const DecodedEntity& placement, EntityDecoder& dec) {
    // The origin stays (0, 0) when the location is null, derived or resolves to nothing; a failed
    // lookup or a location without a coordinate list is an error.
    double ox = 0.0, oy = 0.0;
    if (count(placement) > 0 && !is_null_or_derived(attr(placement, 0))) {
        auto location = optional_ref(dec, attr(placement, 0));
        if (!location) return tl::unexpected(location.error());
        if (*location) {
            const AttributeValue* coords = count(**location) > 0 ? attr(**location, 0) : nullptr;
            if (!is_list(coords)) return geometry_fail("Missing point coordinates");
            // A single coordinate that is missing or not a number counts as 0, unlike a missing
            // list.
            ox = number(item(coords, 0)).value_or(0.0);
            oy = number(item(coords, 1)).value_or(0.0);
        }
    }
    double dx = 1.0, dy = 0.0;
    if (count(placement) >= 2 && !is_null_or_derived(attr(placement, 1))) {
        auto ref = optional_ref(dec, attr(placement, 1));
        if (!ref) return tl::unexpected(ref.error());
        if (*ref) {
            const AttributeValue* ratios = count(**ref) > 0 ? attr(**ref, 0) : nullptr;
            if (!is_list(ratios)) return geometry_fail("Missing direction ratios");
            // Missing ratios default to the x axis, (1, 0), one component at a time.
            const double x = number(item(ratios, 0)).value_or(1.0), y = number(item(ratios, 1)).value_or(0.0);
            const double len = std::sqrt(x * x + y * y);
            // Normalised because the placement would otherwise scale the profile: (3, 4) has
            // length 5 and becomes (0.6, 0.8). A direction of almost no length keeps the x axis
            // instead of dividing by it.
            if (len > 1e-10) {
                dx = x / len;
                dy = y / len;
            }
        }
    }
    place_profile_2d(profile, ox, oy, dx, dy);
    return {};
}

GeometryResult<Profile2D> process_parametric_profile(const ProfileProcessor& processor, const DecodedEntity& profile,
                                                     EntityDecoder& dec) {
    auto built = build_shape(processor, profile);
    if (!built) return built;
    // Must precede the placement. Centring afterwards would move the bounding box back to the
    // origin and so undo the placement's offset.
    center_profile(*built);
    const AttributeValue* position = attr(profile, 2);
    if (count(profile) > 2 && !is_null_or_derived(position)) {
        auto placement = optional_ref(dec, position);
        if (!placement) return tl::unexpected(placement.error());
        // A placement of any other type is ignored without an error and the profile stays centred.
        if (*placement && type_of(**placement) == IfcType::IfcAxis2Placement2D) {
            if (auto r = apply_profile_position(*built, **placement, dec); !r) return tl::unexpected(r.error());
        }
    }
    return built;
}

}  // namespace brisel::geometry
