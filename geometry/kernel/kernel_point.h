#pragma once
// Exact points of the boolean kernel: given by three f64, or defined implicitly (a line meeting a
// plane, three planes meeting) and never rounded. Predicates answer with a Sign.

#include <array>
#include <cstdint>
#include <optional>

namespace brisel::geometry::kernel {

using Vec3 = std::array<double, 3>;

enum class Sign : std::uint8_t { Negative = 0, Zero = 1, Positive = 2 };
// A layer that cannot decide answers no Sign; the next layer is asked.
using MaybeSign = std::optional<Sign>;

// Comparisons read the same values as Less, Equal, Greater.
inline constexpr Sign kLess = Sign::Negative;
inline constexpr Sign kEqual = Sign::Zero;
inline constexpr Sign kGreater = Sign::Positive;

constexpr Sign opposite(Sign s) { return static_cast<Sign>(2 - static_cast<std::uint8_t>(s)); }
constexpr Sign sign_of_int(int s) { return s < 0 ? Sign::Negative : (s > 0 ? Sign::Positive : Sign::Zero); }

// Projection that drops `axis`: the kept pair is (kU[axis], kV[axis]); axis 1 keeps (x, z).
inline constexpr std::array<int, 3> kU = {1, 0, 0};
inline constexpr std::array<int, 3> kV = {2, 2, 1};
constexpr int proj_u(std::uint8_t axis) { return axis < 3 ? kU[axis] : 0; }
constexpr int proj_v(std::uint8_t axis) { return axis < 3 ? kV[axis] : 1; }

enum class KernelPointKind : std::uint8_t { Explicit = 0, LinePlane = 1, ThreePlanes = 2 };

// A plain copyable value; the payload is stored inline (27 f64 for the largest kind).
struct KernelPoint {
    KernelPointKind kind = KernelPointKind::Explicit;
    std::array<double, 27> v{};

    static KernelPoint Explicit(double x, double y, double z);
    static KernelPoint Explicit(const Vec3& p) { return Explicit(p[0], p[1], p[2]); }
    static KernelPoint LinePlane(const Vec3& p, const Vec3& q, const Vec3& a, const Vec3& b, const Vec3& c);
    static KernelPoint ThreePlanes(const Vec3& a0, const Vec3& b0, const Vec3& c0, const Vec3& a1, const Vec3& b1,
                                   const Vec3& c1, const Vec3& a2, const Vec3& b2, const Vec3& c2);

    bool is_explicit() const { return kind == KernelPointKind::Explicit; }
    bool is_implicit() const { return kind != KernelPointKind::Explicit; }
    // The i-th point (three f64) of the payload: 0 for Explicit; p, q, a, b, c for LinePlane;
    // a0, b0, c0, a1, ... for ThreePlanes.
    Vec3 payload_point(int i) const { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }
    int payload_size() const {
        return kind == KernelPointKind::Explicit ? 3 : (kind == KernelPointKind::LinePlane ? 15 : 27);
    }
};

// The coordinates of an Explicit point; stops the program for an implicit one.
Vec3 explicit_coord(const KernelPoint& p);

using Segment = std::array<KernelPoint, 2>;

}  // namespace brisel::geometry::kernel
