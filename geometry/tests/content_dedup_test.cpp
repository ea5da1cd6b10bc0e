// Content keys: equal geometry under different ids shares a key, any text change or router
// setting changes it, references to self or to missing ids hash to their constants, and the
// shared dedup cache meshes an item once per run.
#include <gtest/gtest.h>

#include "geometry/env_switches.h"
#include "geometry/router/content_hash.h"
#include "geometry/router/router.h"
#include "geometry/tests/router_fixture.h"
#include "geometry/tests/step_fixture.h"

namespace brisel::geometry {
namespace {

using core::IfcType;
using testing::StepFixture;

// #64 repeats the extrusion #12 under other ids, and #65 differs from #64 by one space. #70 and
// #71 refer to themselves, #72 and #73 to absent ids, and #74 to the self-referring #70.
constexpr const char* kTwins =
    "#60=IFCCARTESIANPOINT((2.,0.1));\n#61=IFCAXIS2PLACEMENT2D(#60,$);\n#62=IFCRECTANGLEPROFILEDEF(.AREA.,$,#61,4.,0.2)"
    ";\n"
    "#63=IFCDIRECTION((0.,0.,1.));\n#64=IFCEXTRUDEDAREASOLID(#62,#2,#63,3.);\n#65=IFCEXTRUDEDAREASOLID(#62, "
    "#2,#63,3.);\n"
    "#70=IFCEXTRUDEDAREASOLID(#70,$,$,1.);\n#71=IFCEXTRUDEDAREASOLID(#71,$,$,1.);\n"
    "#72=IFCEXTRUDEDAREASOLID(#999,$,$,1.);\n#73=IFCEXTRUDEDAREASOLID(#998,$,$,1.);\n#74=IFCEXTRUDEDAREASOLID(#70,$,$,"
    "1.);\n"
    "#80=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)));\n#81=IFCTRIANGULATEDFACESET(#80,$,$,((1,1,1)),$);\n";

// Every call attaches a new cache, and a router without one yields no key. Keys from two such
// routers can still be compared, since the test expects them to depend on content and settings
// alone.
GeometryRouter dedup_router() {
    GeometryRouter r;
    r.set_shared_dedup_cache(GeometryRouter::new_shared_dedup_cache());
    return r;
}

TEST(DedupKey, IdsDoNotMatterButTextAndSettingsDo) {
    StepFixture f(std::string(testing::kWallRecords) + kTwins);
    GeometryRouter r = dedup_router();
    auto key = [&](GeometryRouter& router, std::uint32_t id) { return dedup_key(router, f.entity(id), f.decoder()); };
    ASSERT_TRUE(key(r, 12));
    // The profile, its placement and its point also have other ids here, so references must be
    // hashed by what they lead to.
    EXPECT_EQ(key(r, 12), key(r, 64));
    EXPECT_NE(key(r, 64), key(r, 65));  // one extra space
    EXPECT_EQ(key(r, 70), key(r, 71));  // self references
    EXPECT_EQ(key(r, 72), key(r, 73));  // missing references
    // #74 has the same shape of text as #70 but points at another record, so a self reference must
    // not hash like a reference to something else.
    EXPECT_NE(key(r, 70), key(r, 74));

    // Each of these routers differs from r in one setting, so an unequal key can be put down to
    // that setting.
    GeometryRouter detail = dedup_router();
    detail.set_detail(DetailLevel::High);
    GeometryRouter scaled = dedup_router();
    scaled.set_unit_scale(0.001);
    GeometryRouter shifted = dedup_router();
    shifted.set_origin_offset({1, 0, 0});
    for (GeometryRouter* other : {&detail, &scaled, &shifted}) EXPECT_NE(key(*other, 12), key(r, 12));

    GeometryRouter no_cache;
    EXPECT_FALSE(key(no_cache, 12));
    // The face set has no key only while the extra dedup switch is off; with it on, nothing is
    // claimed here.
    if (!env::dedup_extra()) {
        EXPECT_FALSE(key(r, 81));
    }

    ContentHashMemo memo;
    const HashLanes self = hash_entity_content(f.decoder(), 70, memo, 0);
    // A second memo keeps this hash independent of what the first call stored.
    ContentHashMemo memo2;
    const HashLanes missing = hash_entity_content(f.decoder(), 999, memo2, 0);
    // The exact value is pinned, so changing the constant for absent ids fails here.
    EXPECT_EQ(missing, (HashLanes{0x9592b3fb4241c149ull, 0x9a184b0348c53cebull}));
    EXPECT_NE(self, missing);

    // A reference back to a record still being hashed is told apart; plain content is not.
    ContentHashMemo plain, cyclic;
    // The counter is not tied to a memo or router and may already be above zero, so only its
    // change since this reading is compared.
    const std::uint64_t before = irregular_content_hashes();
    hash_entity_content(f.decoder(), 12, plain, 0);
    // #72 refers to an absent id, which must not count as irregular.
    hash_entity_content(f.decoder(), 72, plain, 0);
    EXPECT_EQ(irregular_content_hashes(), before);
    // Hashing #74 descends into #70, which refers to itself while its own hash is still
    // unfinished.
    hash_entity_content(f.decoder(), 74, cyclic, 0);
    EXPECT_GT(irregular_content_hashes(), before);
}

TEST(DedupKey, FacetedBrepsHashTheirGeometry) {
    // Two shells with the same coordinates and structure, one under ids 1 to 7 and the other under
    // 11 to 17.
    const std::string shell =
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCCARTESIANPOINT((1.,0.,0.));\n#3=IFCCARTESIANPOINT((0.,1.,0.));\n"
        "#4=IFCPOLYLOOP((#1,#2,#3));\n#5=IFCFACEOUTERBOUND(#4,.T.);\n#6=IFCFACE((#5));\n#7=IFCCLOSEDSHELL((#6));\n"
        "#11=IFCCARTESIANPOINT((0.,0.,0.));\n#12=IFCCARTESIANPOINT((1.,0.,0.));\n#13=IFCCARTESIANPOINT((0.,1.,0.));\n"
        "#14=IFCPOLYLOOP((#11,#12,#13));\n#15=IFCFACEOUTERBOUND(#14,.T.);\n#16=IFCFACE((#15));\n#17=IFCCLOSEDSHELL((#"
        "16));\n";
    // #18 is in lower case with a space before the bracket, so its text differs from #8 beyond the
    // ids.
    StepFixture f(shell +
                  "#8=IFCFACETEDBREP(#7);\n#18=ifcfacetedbrep (#17);\n#19=IFCFACETEDBREPWITHVOIDS(#7,());\n"
                  "#20=IFCFACETEDBREPWITHVOIDS(#17,());\n");
    GeometryRouter r = dedup_router();
    // Different spelling, same geometry: only the geometry rule can make these equal.
    EXPECT_EQ(dedup_key(r, f.entity(8), f.decoder()), dedup_key(r, f.entity(18), f.decoder()));
    ContentHashMemo memo;
    EXPECT_EQ(hash_entity_content(f.decoder(), 19, memo, 0), hash_entity_content(f.decoder(), 20, memo, 0));
    ContentHashMemo m1, m2;
    // Both records wrap the same shell, so the difference has to come from the kind of brep.
    EXPECT_NE(hash_entity_content(f.decoder(), 8, m1, 0), hash_entity_content(f.decoder(), 19, m2, 0));
}

TEST(ProcessItemCached, SharedCacheMeshesEqualItemsOnce) {
    StepFixture f(std::string(testing::kWallRecords) + kTwins);
    auto cache = GeometryRouter::new_shared_dedup_cache();
    // The raw pointer is kept to read the call count later; the router owns the processor once it
    // is registered, so router a must stay alive until then.
    auto* counting = new testing::FixedMeshProcessor({IfcType::IfcExtrudedAreaSolid},
                                                     testing::triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    GeometryRouter a;
    a.set_shared_dedup_cache(cache);
    a.register_processor(std::unique_ptr<GeometryProcessor>(counting));
    auto first = process_item_cached(a, f.entity(12), f.decoder());
    ASSERT_TRUE(first);
    // This router is not given the fixed-mesh processor, so the fixed triangle reaches it through
    // the shared cache.
    GeometryRouter b;  // another element's router sharing the run's cache
    b.set_shared_dedup_cache(cache);
    auto second = process_item_cached(b, f.entity(64), f.decoder());
    ASSERT_TRUE(second);
    EXPECT_EQ(counting->calls, 1);
    EXPECT_EQ(second->positions, first->positions);
    ASSERT_TRUE(first->instance && second->instance);
    // Both results name the same source, which marks them as instances of one shape although they
    // came from different routers and ids.
    EXPECT_EQ(first->instance->source, second->instance->source);
    // The source is a 128-bit value, and the shift leaves just its top bit, which has to be set
    // here.
    EXPECT_TRUE(first->instance->source >> 127);
}

}  // namespace
}  // namespace brisel::geometry
