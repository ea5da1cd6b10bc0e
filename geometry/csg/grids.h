#pragma once
// The grid the kernel's operands lie on and the classification tolerances that follow from it,
// in mesh units. All are powers of two, so scaling by them is exact.

namespace brisel::geometry::csg {

// Mesh corners enter the kernel snapped to the 2^-16 grid: f32 positions of building-sized
// models hold no more than that, and on one grid equal corners become equal doubles. Results
// are welded on the same grid.
inline constexpr double kMeshGridScale = 65536.0;
inline constexpr double kMeshGridStep = 1.0 / kMeshGridScale;  // 2^-16
// A corner within two grid steps of an open edge lies on it: each end may have been rounded
// one step apart.
inline constexpr double kOpenEdgeTolerance = 2.0 * kMeshGridStep;  // 2^-15

// How far off a target face a point may lie and still count as on it, and how far the boxes
// around a soup are widened: 2^-22 of the magnitude of the coordinates involved (a few f32
// roundings of them), never less than 2^-13 (a few grid steps at small magnitudes).
inline constexpr double kFaceRelativeTolerance = 2.384185791015625e-7;  // 2^-22
inline constexpr double kFaceAbsoluteTolerance = 0.0001220703125;       // 2^-13
// The probe points just in front of and behind a piece stand this share of the ray length off
// it: beyond the face tolerance of any coordinate inside the ray's reach, and far short of the
// thinnest wall the grid can hold at that magnitude.
inline constexpr double kProbeOffsetRelative = 9.5367431640625e-7;  // 2^-20

}  // namespace brisel::geometry::csg
