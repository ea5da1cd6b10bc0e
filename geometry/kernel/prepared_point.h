#pragma once
// A kernel point together with the forms the predicates derive from it: its interval form, made
// at once, and its fixed-point forms on the two narrowest stages, made when first asked. Loops
// that test the same few points against each other many times prepare them once. The predicates
// on prepared points climb the same ladders and count the same escalations as those in
// predicates.h, so they answer the same and charge the budget the same.

#include <optional>
#include <type_traits>

#include "geometry/kernel/fixed_stage.h"
#include "geometry/kernel/interval.h"

namespace brisel::geometry::kernel {

class PreparedPoint {
public:
    // Keeps a reference: p must outlive the prepared point.
    explicit PreparedPoint(const KernelPoint& p) : p_(&p), interval_(interval_form(p)) {}

    const KernelPoint& point() const { return *p_; }
    // interval_form of the point (ilambda_of for an implicit one).
    const IntervalPoint& interval() const { return interval_; }
    // St::fixed_lambda_of of the point; kept for the first two stages.
    template <class St>
    std::optional<typename St::Point> lambda() const;

private:
    const KernelPoint* p_;
    IntervalPoint interval_;
    mutable std::optional<std::optional<Stage1::Point>> stage1_;
    mutable std::optional<std::optional<Stage2::Point>> stage2_;
};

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

}  // namespace brisel::geometry::kernel
