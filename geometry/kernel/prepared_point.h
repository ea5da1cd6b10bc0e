#pragma once
// A kernel point together with the forms the predicates derive from it: its interval form, made
// at once, and its fixed-point forms on the two narrowest stages, made when first asked. Loops
// that test the same few points against each other many times prepare them once. The predicates
// on prepared points climb the same ladders and count the same escalations as those in
// predicates.h, so they answer the same and charge the budget the same.

#include <optional>
#include <type_traits>

#include "geometry/kernel/dispatch.h"
#include "geometry/kernel/fixed_stage.h"
#include "geometry/kernel/interval.h"

namespace brisel::geometry::kernel {

class PreparedPoint {
public:
    // Keeps a reference: p must outlive the prepared point.
    explicit PreparedPoint(const KernelPoint& p) : p_(&p), interval_(interval_form(p)) {}
    // With interval_form(p) made already.
    PreparedPoint(const KernelPoint& p, const IntervalPoint& interval) : p_(&p), interval_(interval) {}

    const KernelPoint& point() const { return *p_; }
    // interval_form of the point (ilambda_of for an implicit one).
    const IntervalPoint& interval() const { return interval_; }
    // St::fixed_lambda_of of the point; kept for the first two stages.
    template <class St>
    std::optional<typename St::Point> lambda() const;
    // The point's key when the narrow stage forms it and the key is narrow (kNarrowKeyBits,
    // w > 0), with its small form and the f64 quotients of its fields (each within three ulps
    // of the exact coordinate, 2^16 times); made when first asked, null otherwise.
    struct NarrowForm {
        ExactKey key;
        SmallKey small;
        Vec3 approx;
    };
    const NarrowForm* narrow_form() const;
    // Whether narrow_form has been asked for already.
    bool narrow_form_made() const { return narrow_.has_value(); }

private:
    const KernelPoint* p_;
    IntervalPoint interval_;
    mutable std::optional<std::optional<Stage1::Point>> stage1_;
    mutable std::optional<std::optional<Stage2::Point>> stage2_;
    mutable std::optional<std::optional<NarrowForm>> narrow_;
};

inline const PreparedPoint::NarrowForm* PreparedPoint::narrow_form() const {
    if (!narrow_) {
        narrow_.emplace();
        if (const auto h = lambda<Stage1>()) {
            std::optional<ExactKey> k = exact_key(*p_, h);
            if (is_narrow_key(k)) {
                const double w = i512_to_f64(k->w);
                const Vec3 approx = {i512_to_f64(k->x) / w, i512_to_f64(k->y) / w, i512_to_f64(k->z) / w};
                *narrow_ = NarrowForm{*k, small_key(*k), approx};
            }
        }
    }
    return *narrow_ ? &**narrow_ : nullptr;
}

template <class St>
std::optional<typename St::Point> PreparedPoint::lambda() const {
    if constexpr (std::is_same_v<St, Stage1>) {
        if (!stage1_) stage1_.emplace(Stage1::fixed_lambda_of(*p_));
        return *stage1_;
    } else if constexpr (std::is_same_v<St, Stage2>) {
        if (!stage2_) stage2_.emplace(Stage2::fixed_lambda_of(*p_));
        return *stage2_;
    } else {
        return St::fixed_lambda_of(*p_);
    }
}

// orient2d_any and cmp_xyz of the points.
Sign orient2d_any(const PreparedPoint& a, const PreparedPoint& b, const PreparedPoint& c, std::uint8_t axis);
Sign cmp_xyz(const PreparedPoint& a, const PreparedPoint& b);
// orient2d_any for a caller that has just found interval_orient2d_ipoints of the three interval
// forms, in this order, undecided: that test is not repeated.
Sign orient2d_after_filter(const PreparedPoint& a, const PreparedPoint& b, const PreparedPoint& c, std::uint8_t axis);
// interval_orient2d_edge(edge, c), then orient2d_after_filter: the same answer and the same
// escalations. Narrow keys stand in for the fixed-point stages, and once all three points have
// them an exact Zero is answered at once: no interval test decides a Zero, so such a call
// escalates exactly once, unless all three points are explicit.
Sign orient2d_edge(const IntervalEdge& edge, const PreparedPoint& a, const PreparedPoint& b, const PreparedPoint& c,
                   std::uint8_t axis);

}  // namespace brisel::geometry::kernel
