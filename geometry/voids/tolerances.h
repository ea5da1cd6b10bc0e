#pragma once
// The tolerances of the openings code, each with the reason for its size. Lengths are in metres
// of the model frame.

#include <cstddef>

#include "geometry/csg/grids.h"

namespace brisel::geometry::voids {

// A unit vector whose largest component exceeds cos 1 degree is taken along that world axis:
// directions written in a file with a few digits are a hair off the axes they mean.
inline constexpr double kCosOneDegree = 0.999847695;

// How far the axes of two boxes may be from a signed permutation of each other and still be
// parallel: the products of unit vectors read from a file.
inline constexpr double kAxisMatch = 0.001;

// Boxes closer than this on every axis touch: one millimetre, below any gap an opening means to
// leave and above the rounding of placed coordinates.
inline constexpr double kBoxContact = 0.001;

// How far a seam between pieces of a many-opening host stays from every prepared cutter, so that
// no cutter is cut by a seam.
inline constexpr double kSeamClearance = 0.001;

// Opening bodies of at most this many position values (100 vertices) are read item by item:
// small bodies are boxes or a few boxes whose own shape is worth keeping.
inline constexpr std::size_t kShortBodyValues = 302;

// Boxes read from the file stand for the meshed openings only when their volumes agree within 3%:
// more means the probe misread the shape.
inline constexpr double kBoxVolumeLow = 0.97;
inline constexpr double kBoxVolumeHigh = 1.03;

// A solid spans a host along an axis when it reaches within this share of the host's span of
// both ends: openings are drawn flush with the wall faces, give or take the wall's finish.
inline constexpr double kSpanShare = 0.03;

// Least box volume of a cutter worth an exact difference (cubic metres): below a coarse detail
// level slivers of 0.1 litre are not cut; finer levels cut all but degenerate ones.
inline constexpr double kMinCutterVolumeCoarse = 0.0001;
inline constexpr double kMinCutterVolumeFine = 1e-9;

// The grid the boolean kernel rounds its operands to (2^16 per metre): roads that work without
// the kernel snap to it too, so that their output meets the kernel's.
inline constexpr double kGridScale = csg::kMeshGridScale;

// Face normals whose |dot| exceeds this (about 11 degrees apart) are one face direction of an
// opening body; faces of a box written with a few digits stay far inside it.
inline constexpr double kParallelNormals = 0.98;
// Three face directions form a box when their pairwise |dot| stays below this (about 1 degree
// off a right angle).
inline constexpr double kRightAngle = 0.02;

// The parametric cut of a box host: the host's mesh must fill its box read from the file to 1% on
// each axis, an opening may stand out of it by 1% of the host's half extent plus 0.1 mm, and its
// through axis may be at most 5% longer than the host's thinnest, or the boxes misread the shapes.
inline constexpr double kHostBoxFill = 0.99;
inline constexpr double kOpeningOverhangShare = 0.01;
inline constexpr double kThinAxisSlack = 1.05;
// Cuts through a host reach this far past both faces so that no skin of the face stays, and cuts
// overlapping by more are left to the general road.
inline constexpr double kThroughReach = 0.0001;

// Triangles that reach further than this outside the host's bounds after a cut are leaks and go:
// 0.1% of the host's diagonal, at least 5 mm and at most 1 cm.
inline constexpr double kLeakShare = 0.001;
inline constexpr double kLeakLeast = 0.005;
inline constexpr double kLeakMost = 0.01;

}  // namespace brisel::geometry::voids
