// Mapped items: the transformation operator, the single-mesh road through the map-mesh cache,
// part-wise expansion with its depth and cycle rules, the instancing plan, and the map's
// MappingOrigin agreeing on every road.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "geometry/instancing/collate.h"
#include "geometry/router/element.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/router/item_dispatch.h"
#include "geometry/router/transforms/mesh_world.h"
#include "geometry/tests/router_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using core::IfcType;
using testing::expect_box;
using testing::message_of;
using testing::StepFixture;

// Reads the top three rows of one column: columns 0 to 2 are where the x, y and z axes land, scale
// included, and column 3 is the translation.
Vec3 column(const Transform& t, int c) { return {t(0, c), t(1, c), t(2, c)}; }

// Each operator is read on its own and compared column by column with exact equality, which works
// because the expected values are small whole numbers or halves. The last part then checks the
// unit scale, which the plain reader does not apply.
TEST(TransformationOperator, AxesScalesAndDefaults) {
    struct Case {
        std::string op;
        Vec3 x, y, z, origin;
    };
    const std::string dirs =
        "#1=IFCDIRECTION((1.,0.,0.));\n#2=IFCDIRECTION((0.,-1.,0.));\n#3=IFCDIRECTION((0.,1.,0.));\n"
        "#4=IFCCARTESIANPOINT((1000.,0.,0.));\n";
    // In the third case Axis1 and Axis3 are both (1,0,0). Axis3 wins and stays as z, x falls back
    // to the perpendicular (0,1,0), and y is z cross x = (0,0,1). In the non-uniform cases an
    // omitted Scale2 or Scale3 takes the value of Scale, so a Scale of 2 with Scale2 = 0.5 gives
    // 2, 0.5, 2.
    const Case cases[] = {
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,$,$,$)", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,$,2.,$)", {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}},
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3D(#1,$,$,$,#1)", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}},
        // Axis2 is not read.
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3D($,#2,#4,$,$)", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1000, 0, 0}},
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,$,2.,$,$,$)", {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}},
        {"IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,$,2.,$,0.5,$)",
         {2, 0, 0},
         {0, 0.5, 0},
         {0, 0, 2},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        StepFixture f(dirs + "#9=" + c.op + ";");
        auto t = read_transformation_operator(f.entity(9), f.decoder());
        ASSERT_TRUE(t) << c.op;
        EXPECT_EQ(column(*t, 0), c.x) << c.op;
        EXPECT_EQ(column(*t, 1), c.y) << c.op;
        EXPECT_EQ(column(*t, 2), c.z) << c.op;
        EXPECT_EQ(column(*t, 3), c.origin) << c.op;
    }
    // The item's source #11 has no record here; that does no harm because just attribute 1, the
    // target, is handed on. The router's scale turns the stored 1000 into 1, while the table above
    // expects the unscaled 1000 from read_transformation_operator.
    StepFixture f(dirs + "#9=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#4,$,$);\n#10=IFCMAPPEDITEM(#11,#9);\n");
    auto target = mapping_target_transform(GeometryRouter::with_unit_scale(0.001), f.entity(10).get(1), f.decoder());
    // The result has two layers to unwrap, so both are tested before the double dereference below.
    ASSERT_TRUE(target && *target);
    EXPECT_EQ(column(**target, 3), (Vec3{1, 0, 0}));
}

// Records appended to the wall's, which supply #2 and #13. Items #43, #45 and #46 share map #40
// and a target of +100 in x; #44 has the same map and no target. Map #52 has its own origin at x =
// 1. The broken ones are #47, with a string for its source, #48, with no attributes, and #55,
// whose map #54 ends before its representation.
constexpr const char* kMaps =
    "#40=IFCREPRESENTATIONMAP(#2,#13);\n#41=IFCCARTESIANPOINT((100.,0.,0.));\n"
    "#42=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#41,$,$);\n#43=IFCMAPPEDITEM(#40,#42);\n#44=IFCMAPPEDITEM(#40,$);\n"
    "#45=IFCMAPPEDITEM(#40,#42);\n#46=IFCMAPPEDITEM(#40,#42);\n#47=IFCMAPPEDITEM('x',$);\n#48=IFCMAPPEDITEM();\n"
    "#50=IFCCARTESIANPOINT((1.,0.,0.));\n#51=IFCAXIS2PLACEMENT3D(#50,$,$);\n#52=IFCREPRESENTATIONMAP(#51,#13);\n"
    "#53=IFCMAPPEDITEM(#52,#42);\n#54=IFCREPRESENTATIONMAP(#2);\n#55=IFCMAPPEDITEM(#54,$);\n";

// Runs items of one map through one router, so that the mesh left in the router's cache by the
// first item is there for the second. The malformed items follow on the same router.
TEST(MappedRepresentation, CachedSourceMovedByTarget) {
    StepFixture f(std::string(testing::kWallRecords) + kMaps);
    GeometryRouter r;
    auto moved = process_mapped_representation(r, f.entity(43), f.decoder());
    ASSERT_TRUE(moved) << moved.error();
    expect_box(*moved, {100, 0, 0}, {104, 0.2, 3});
    // The instance names the map, #40, and not the item #43, so that items sharing a map share a
    // source. The mapping is present because #43 has a target.
    ASSERT_TRUE(moved->instance);
    EXPECT_EQ(moved->instance->source, InstanceSource{40});
    ASSERT_TRUE(moved->instance->mapping);
    EXPECT_NE(r.find_map_mesh(40), nullptr);
    // Same map without a target. Had the +100 of #43 been applied to the cached mesh instead of to
    // a copy, this box would start at x = 100.
    auto plain = process_mapped_representation(r, f.entity(44), f.decoder());
    ASSERT_TRUE(plain);
    expect_box(*plain, {0, 0, 0}, {4, 0.2, 3});
    EXPECT_FALSE(plain->instance->mapping);

    // Each malformed item fails at a different step: a source that is no reference, a source that
    // is absent, and a map without a representation. The separate messages keep these apart.
    EXPECT_EQ(message_of(process_mapped_representation(r, f.entity(47), f.decoder())),
              "Failed to resolve MappingSource");
    EXPECT_EQ(message_of(process_mapped_representation(r, f.entity(48), f.decoder())),
              "MappedItem missing MappingSource");
    EXPECT_EQ(message_of(process_mapped_representation(r, f.entity(55), f.decoder())),
              "RepresentationMap missing MappedRepresentation");
}

// Map #52 puts its origin at x = 1 and the target adds 100, so the wall must start at 101. A road
// that forgot the origin would give 100, and one that applied it twice 102.
TEST(MappedRepresentation, MappingOriginAgreesOnEveryRoad) {
    StepFixture f(std::string(testing::kWallRecords) + kMaps);
    GeometryRouter r;
    r.set_shared_map_mesh_cache(GeometryRouter::new_shared_map_mesh_cache());
    auto single = process_mapped_representation(r, f.entity(53), f.decoder());
    ASSERT_TRUE(single);
    expect_box(*single, {101, 0, 0}, {105, 0.2, 3});

    // The part road appends to a vector owned by the caller, starts at depth 0 and needs a set for
    // the items being expanded, which is how nested calls notice a cycle.
    std::vector<ElementPart> parts;
    InProgressSet in_progress;
    ASSERT_TRUE(process_mapped_item(r, f.entity(53), f.decoder(), parts, 0, in_progress, false));
    ASSERT_EQ(parts.size(), 1u);
    expect_box(parts[0].mesh, {101, 0, 0}, {105, 0.2, 3});

    // The instance source is the map in its own placed frame; the mapping is the target only.
    auto source = process_representation_map(r, f.entity(52), f.decoder(), {});
    ASSERT_TRUE(source);
    ASSERT_EQ(source->size(), 1u);
    expect_box((*source)[0].mesh, {1, 0, 0}, {5, 0.2, 3});
    // Rebuilds the placed mesh the way a user of the instance would: the source, already at x = 1
    // by the map's origin, moved by the recorded mapping. If the mapping also held the origin, the
    // result would start at 102. It is stored as a flat row-major matrix, hence the conversion.
    Mesh rebuilt = (*source)[0].mesh;
    transform_mesh(rebuilt, Transform::from_row_major(*single->instance->mapping));
    expect_box(rebuilt, {101, 0, 0}, {105, 0.2, 3});
}

// Far geometry and maps under a model origin shift o: a face set stored far out in the map with
// a small mapping, and one stored near the map's origin that a rotating operator carries far out.
// On the single-mesh road, the part road and the baked instance road every vertex placed and less
// o comes back within a millimetre of its double-precision position less o.
TEST(MappedRepresentation, FarGeometryKeepsMillimetresOnEveryRoad) {
    // Near 5200000 neighbouring floats are 0.5 apart, and near 700000 they are 0.0625 apart.
    // Positions rounded to float before o is taken off would therefore miss the millimetre bound
    // by far.
    const Vec3 o{700000.0, 5200000.0, 10.0};
    struct Case {
        const char* what;
        Vec3 corner;  // first stored vertex of the face set
        Vec3 local_origin;
        bool turned;  // a quarter turn about z
    };
    const Case cases[] = {
        {"far in the map", {700001.1234, 5200002.5678, 12.25}, {1.5, -2.5, 0.5}, false},
        {"far by the operator", {0.25, 0.5, 0.75}, {700003.4321, 5199998.8765, 11.5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A tetrahedron with legs of 1.237, 2.411 and 3.059 along the axes. The unequal lengths
        // make a swapped or mirrored axis show up as a wrong vertex.
        const Vec3 v[4] = {c.corner, add(c.corner, {1.237, 0, 0}), add(c.corner, {0, 2.411, 0}),
                           add(c.corner, {0, 0, 3.059})};
        char pts[512];
        // Four decimals are enough to write these coordinates in full, so the parsed text agrees
        // with the doubles in v far below the millimetre tested.
        std::snprintf(pts, sizeof pts, "((%.4f,%.4f,%.4f),(%.4f,%.4f,%.4f),(%.4f,%.4f,%.4f),(%.4f,%.4f,%.4f))", v[0][0],
                      v[0][1], v[0][2], v[1][0], v[1][1], v[1][2], v[2][0], v[2][1], v[2][2], v[3][0], v[3][1],
                      v[3][2]);
        char origin[128];
        std::snprintf(origin, sizeof origin, "(%.4f,%.4f,%.4f)", c.local_origin[0], c.local_origin[1],
                      c.local_origin[2]);
        // The map's own placement #5 sits at the origin without turning, so the operator #10 is
        // the sole movement. When turned, Axis1 is (0,1,0) and Axis3 is (0,0,1), which makes the y
        // axis z cross x = (-1,0,0).
        StepFixture f(std::string("#1=IFCCARTESIANPOINTLIST3D(") + pts + ",$);\n" +
                      "#2=IFCTRIANGULATEDFACESET(#1,$,.T.,((1,3,2),(1,2,4),(2,3,4),(3,1,4)),$);\n"
                      "#3=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#2));\n#4=IFCCARTESIANPOINT((0.,0.,0.));\n"
                      "#5=IFCAXIS2PLACEMENT3D(#4,$,$);\n#6=IFCREPRESENTATIONMAP(#5,#3);\n#7=IFCCARTESIANPOINT(" +
                      origin + ");\n#8=IFCDIRECTION((0.,1.,0.));\n#9=IFCDIRECTION((0.,0.,1.));\n" +
                      "#10=IFCCARTESIANTRANSFORMATIONOPERATOR3D(" + (c.turned ? "#8" : "$") + ",$,#7,1.," +
                      (c.turned ? "#9" : "$") + ");\n#11=IFCMAPPEDITEM(#6,#10);\n");
        // Computes the true position in doubles: turn, add the local origin, subtract o. In the
        // turned case (0.25,0.5,0.75) becomes (-0.5,0.25,0.75), and ends at (2.9321,-0.8735,2.25).
        auto expected = [&](const Vec3& p) {
            const Vec3 r = c.turned ? Vec3{-p[1], p[0], p[2]} : p;
            return sub(add(c.local_origin, r), o);
        };
        // Matches each output vertex with its nearest expected corner, so a road may order or
        // repeat vertices as it likes. The size test comes first because an empty mesh would
        // otherwise pass without a comparison.
        auto check = [&](const std::vector<float>& positions, const char* road) {
            ASSERT_GE(positions.size(), 12u) << road;
            for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
                const Vec3 w{positions[i], positions[i + 1], positions[i + 2]};
                // fmin passes over a NaN distance, so a NaN vertex leaves best infinite and fails
                // the bound below.
                double best = INFINITY;
                for (const Vec3& p : v) best = std::fmin(best, length(sub(w, expected(p))));
                EXPECT_LT(best, 1e-3) << road << " vertex " << i / 3;
            }
        };
        // Each road gets a new router with a new shared cache, so no road can pass on a mesh that
        // another one cached.
        auto router = [&] {
            GeometryRouter r;
            r.set_origin_offset(o);
            r.set_shared_map_mesh_cache(GeometryRouter::new_shared_map_mesh_cache());
            return r;
        };

        GeometryRouter single_router = router();
        auto single = process_mapped_representation(single_router, f.entity(11), f.decoder());
        ASSERT_TRUE(single) << single.error();
        // The identity placement adds no movement of its own, so the check sees the mapped
        // position less o.
        apply_placement(single_router, *single, Transform::identity(), false);
        check(single->positions, "single mesh");

        GeometryRouter part_router = router();
        std::vector<ElementPart> parts;
        InProgressSet in_progress;
        ASSERT_TRUE(process_mapped_item(part_router, f.entity(11), f.decoder(), parts, 0, in_progress, false));
        ASSERT_EQ(parts.size(), 1u);
        apply_placement(part_router, parts[0].mesh, Transform::identity(), false);
        check(parts[0].mesh.positions, "parts");

        // Here no mapped item is processed. The representation #3 is meshed under map id 6, which
        // fills the cache looked up next, and the operator and o go straight to the baking step.
        GeometryRouter bake_router = router();
        process_items(bake_router, f.entity(3), 6, f.decoder());
        const auto cached = bake_router.find_map_mesh(6);
        ASSERT_TRUE(cached);
        auto mapping = read_transformation_operator(f.entity(10), f.decoder());
        ASSERT_TRUE(mapping);
        check(instancing::bake_instance_positions(*cached, mapping->to_row_major(), o).positions, "baked");
    }
}

// Mapped items #1001.. each mapping a map whose representation holds the next; the last holds #12.
std::string nested_maps(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        // For n = 2 the chain is #1001, #2001, #3001, #1002, #2002, #3002, #12. The three id
        // ranges stay apart as long as n is below 1000.
        const std::string inner = i == n ? "#12" : "#" + std::to_string(1000 + i + 1);
        s += "#" + std::to_string(1000 + i) + "=IFCMAPPEDITEM(#" + std::to_string(2000 + i) + ",$);\n";
        s += "#" + std::to_string(2000 + i) + "=IFCREPRESENTATIONMAP(#2,#" + std::to_string(3000 + i) + ");\n";
        s += "#" + std::to_string(3000 + i) + "=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" + inner +
             "));\n";
    }
    return s;
}

TEST(MappedItemExpansion, NestingLimitAndCyclesDropBranchesSilently) {
    // The two sides of the limit: with 31 nested items the solid still arrives, with 32 it is
    // lost. The call succeeds both times, so the part count is the one sign of the dropped branch.
    for (int n : {31, 32}) {
        StepFixture f(std::string(testing::kWallRecords) + nested_maps(n));
        GeometryRouter r;
        std::vector<ElementPart> parts;
        InProgressSet in_progress;
        ASSERT_TRUE(process_mapped_item(r, f.entity(1001), f.decoder(), parts, 0, in_progress, false)) << n;
        EXPECT_EQ(parts.size(), n == 31 ? 1u : 0u) << n;
    }
    // Map #60 holds the solid #12 and the item #62, which maps #60 again. Starting from #63 gives
    // #12 once, then #62 gives it a second time, and meeting #62 while it is still being expanded
    // ends the branch. Two parts show that the guard is on items; a guard on the map would leave
    // one.
    StepFixture f(
        std::string(testing::kWallRecords) +
        "#60=IFCREPRESENTATIONMAP(#2,#61);\n#61=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#12,#62));\n"
        "#62=IFCMAPPEDITEM(#60,$);\n#63=IFCMAPPEDITEM(#60,$);\n");
    GeometryRouter r;
    std::vector<ElementPart> parts;
    InProgressSet in_progress;
    ASSERT_TRUE(process_mapped_item(r, f.entity(63), f.decoder(), parts, 0, in_progress, false));
    EXPECT_EQ(parts.size(), 2u);
    for (const ElementPart& p : parts) EXPECT_EQ(p.item_id, 12u);
    // Starting at depth 32 makes the limit the caller's own error, with the item named, whereas
    // the same limit met inside an expansion just loses that branch.
    auto deep = process_mapped_item(r, f.entity(63), f.decoder(), parts, 32, in_progress, false);
    EXPECT_EQ(message_of(deep), "MappedItem nesting exceeded maximum depth of 32 at #63");
}

TEST(MappedItemExpansion, InstancingPlanMakesReferencePartsForOtherOccurrences) {
    StepFixture f(std::string(testing::kWallRecords) + kMaps +
                  "#70=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(#43,#45,#46));\n"
                  "#71=IFCPRODUCTDEFINITIONSHAPE($,$,(#70));\n#72=IFCFURNITURE('f',$,$,$,$,#8,#71,$,$);\n");
    // The plan records three uses of map #40 and names #45, the middle item, as the one to carry
    // the geometry. Choosing the middle one shows that the plan decides and not the order of the
    // items.
    auto usage = std::make_shared<MapUsageTable>();
    (*usage)[40] = MapUsage{3, 45};
    GeometryRouter r;
    r.set_shared_map_mesh_cache(GeometryRouter::new_shared_map_mesh_cache());
    r.set_map_usage(usage);
    auto parts = process_element_parts(r, f.entity(72), f.decoder(), true);
    ASSERT_TRUE(parts) << parts.error();
    ASSERT_EQ(parts->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Mesh& m = (*parts)[i].mesh;
        // Parts carry the id of the solid inside the map, also when they are references, and not
        // the id of the mapped item they came from.
        EXPECT_EQ((*parts)[i].item_id, 12u);
        ASSERT_TRUE(m.instance) << i;
        EXPECT_EQ(m.instance->source, InstanceSource{40});
        // Source and placement are set on the part with geometry as well as on the empty ones, so
        // the three occurrences can be treated alike. Just index 1, item #45, has positions.
        EXPECT_EQ(m.instance->placement, m.transform) << i;
        EXPECT_EQ(m.positions.empty(), i != 1) << i;
    }
    // The empty parts have no vertices to draw from, so the map's mesh must be available under the
    // id they name.
    EXPECT_TRUE(r.has_shared_map_mesh(40));

    // Without the plan, each occurrence gets its own geometry.
    auto plain = process_element_parts(r, f.entity(72), f.decoder(), false);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 3u);
    // Each is a whole box, six faces of two triangles, although the usage table is still set on
    // the router; the last argument alone turned the plan off.
    for (const ElementPart& p : *plain) EXPECT_EQ(p.mesh.triangle_count(), 12u);
}

// The face sets of a map placed again and again: routers sharing the run's part table give each
// occurrence the meshes a router without it builds, the table keeps each face set once, and a
// face set whose reading makes a note is read (and noted) again in every occurrence.
TEST(MappedRepresentation, FaceSetsOfARepeatedMapAreMeshedOnce) {
    // Face set #6 names point 9 of a list of four, so it loses one of its two triangles. The items
    // use different operators, +10 in x for #30 and +5 in y with scale 2 for #31, so a table that
    // kept placed meshes would give the second item the first one's positions.
    StepFixture f(
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(1.,1.,0.),(0.,0.,1.)));\n"
        "#2=IFCTRIANGULATEDFACESET(#1,$,$,((1,2,3),(1,3,4),(1,4,2),(2,4,3)),$);\n"
        "#3=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(2.,0.,0.),(2.,2.,0.),(0.,2.,0.)));\n"
        "#4=IFCINDEXEDPOLYGONALFACE((1,2,3,4));\n#5=IFCPOLYGONALFACESET(#3,$,(#4),$);\n"
        "#6=IFCTRIANGULATEDFACESET(#1,$,$,((1,2,3),(1,3,9)),$);\n"
        "#10=IFCCARTESIANPOINT((0.,0.,0.));#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
        "#12=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#2,#5,#6));\n"
        "#13=IFCREPRESENTATIONMAP(#11,#12);\n"
        "#20=IFCCARTESIANPOINT((10.,0.,0.));#21=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#20,$,$);\n"
        "#22=IFCCARTESIANPOINT((0.,5.,0.));#23=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#22,2.,$);\n"
        "#30=IFCMAPPEDITEM(#13,#21);#31=IFCMAPPEDITEM(#13,#23);\n");
    // The expansion result is checked with EXPECT because an ASSERT cannot be used in a lambda
    // that returns a value.
    const auto parts_of = [&](GeometryRouter& r, std::uint32_t item) {
        std::vector<ElementPart> parts;
        InProgressSet in_progress;
        EXPECT_TRUE(process_mapped_item(r, f.entity(item), f.decoder(), parts, 0, in_progress, false));
        return parts;
    };
    const auto same = [](const std::vector<ElementPart>& a, const std::vector<ElementPart>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].item_id, b[k].item_id);
            EXPECT_EQ(a[k].mesh.positions, b[k].mesh.positions) << k;
            EXPECT_EQ(a[k].mesh.indices, b[k].mesh.indices) << k;
            EXPECT_EQ(a[k].mesh.normals, b[k].mesh.normals) << k;
            // Presence is compared before the contents, so neither side is dereferenced when just
            // one has an instance.
            ASSERT_EQ(a[k].mesh.instance.has_value(), b[k].mesh.instance.has_value());
            if (a[k].mesh.instance) {
                EXPECT_EQ(a[k].mesh.instance->source, b[k].mesh.instance->source);
                EXPECT_EQ(a[k].mesh.instance->mapping, b[k].mesh.instance->mapping);
            }
        }
    };
    // Created outside the loop so that it outlives the routers, which are new in each round. The
    // first #30 fills it, #31 reads it under another operator, and the second #30 repeats a known
    // case.
    auto table = GeometryRouter::new_shared_map_mesh_cache();
    for (const std::uint32_t item : {30u, 31u, 30u}) {
        GeometryRouter alone;
        const auto expected = parts_of(alone, item);
        // Both runs read through the same decoder, so the notes of the first must be taken out
        // before the second starts, or they would be counted with the second run's.
        const auto expected_notes = f.decoder().take_notes();
        const auto expected_losses = take_element_losses(alone);
        GeometryRouter shared;
        shared.set_shared_part_mesh_cache(table);
        same(parts_of(shared, item), expected);
        EXPECT_EQ(f.decoder().take_notes(), expected_notes) << item;
        EXPECT_EQ(take_element_losses(shared), expected_losses) << item;
        // Three parts, because the face set with the bad index still yields a mesh from its
        // remaining triangle.
        EXPECT_EQ(expected.size(), 3u);
    }
    // The two clean face sets are kept; the one that dropped a triangle with an index past its
    // points made a note, and is built again each time.
    EXPECT_EQ(table->size(), 2u);
    // The keys are the ids of the face sets, not of the map or the mapped items. With a size of
    // two, this also proves that #6 was left out.
    EXPECT_TRUE(table->contains(2) && table->contains(5));
}

}  // namespace
}  // namespace brisel::geometry
