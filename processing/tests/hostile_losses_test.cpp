// Hostile records that used to cost more than their size or vanish without a word: shells that
// list faces again (or themselves), mapped items that map back to themselves or carry a broken
// operator, placement chains past the depth limit. Each case must leave its record (a failed
// element or a loss of one that still meshed), and the sound walls beside it must mesh as alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/processor/check_sink.h"
#include "processing/processor/pipeline.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

using testing::ifc_file;

// Passes each batch on to the CheckingSink and keeps its own copy of the meshes, so that a test
// can both ask `check` for its counts and compare whole meshes once the run is over.
class KeepingSink final : public MeshSink {
public:
    void accept_batch(std::span<const MeshData> batch, std::uint64_t processed, std::uint64_t total) override {
        check.accept_batch(batch, processed, total);
        // The batch is a span over meshes the sink does not own, so each one is copied here to
        // outlast the call.
        for (const auto& m : batch) meshes.push_back(m);
    }
    CheckingSink check;
    std::vector<MeshData> meshes;
};

// The sound walls alone and the hostile cases run with the same options, so that two runs differ
// in their text only.
ProcessingResult run(const std::string& text, KeepingSink& sink) {
    ProcessingOptions o;
    o.collect_layers = true;
    return process_geometry(text.data(), text.size(), 0, o, sink);
}

// The length unit is the plain metre, without a prefix. Record ids are shared out by hand and must
// stay apart: 100 to 102 here, 50 to 57 and 65 to 67 for the sound walls, 1 to 15 for the element,
// the 20s to 40s and 70s for the cube, the 80s for maps, 160 and 161 for shells, 200 upwards for
// placement chains.
constexpr const char* kProject =
    "#100=IFCPROJECT('p',$,'P',$,$,$,$,$,#101);\n#101=IFCUNITASSIGNMENT((#102));\n"
    "#102=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";

// Sound walls #65 to #67 (three, so that the model origin, the median of the placements, is theirs).
constexpr const char* kSoundWalls =
    "#65=IFCWALL('sound',$,$,$,$,#52,#57,$,$);\n#66=IFCWALL('sound',$,$,$,$,#52,#57,$,$);\n"
    "#67=IFCWALL('sound',$,$,$,$,#52,#57,$,$);\n"
    "#50=IFCCARTESIANPOINT((0.,0.,0.));\n#51=IFCAXIS2PLACEMENT3D(#50,$,$);\n#52=IFCLOCALPLACEMENT($,#51);\n"
    "#53=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,0.2);\n#54=IFCDIRECTION((0.,0.,1.));\n"
    "#55=IFCEXTRUDEDAREASOLID(#53,#51,#54,3.);\n#56=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#55));\n"
    "#57=IFCPRODUCTDEFINITIONSHAPE($,$,(#56));\n";

// Element #15 with body items `items` (written by the case) on placement #8.
std::string element(const std::string& items, const std::string& records,
                    const std::string& placement = "#8=IFCLOCALPLACEMENT($,#2);\n") {
    // `items` goes unchanged into the item list of #13, so `records` must define each item it
    // names, and `placement` must define #8. The point #1, placement #2, direction #5 and profile
    // #11 are shared: map_of and chain build on them and make sense only inside an element.
    return "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#5=IFCDIRECTION((0.,0.,1.));\n"
           "#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);\n"
           "#13=IFCSHAPEREPRESENTATION($,'Body','Brep',(" + items + "));\n"
           "#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n#15=IFCBUILDINGELEMENTPROXY('hostile',$,$,$,$,#8,#14,$,$);\n" +
           placement + records;
}

// A unit cube's points #20.. and faces #40..#45; `shell` lists them as the case wants.
std::string cube(const std::string& shell) {
    const char* pts[] = {"0.,0.,0.", "1.,0.,0.", "1.,1.,0.", "0.,1.,0.", "0.,0.,1.", "1.,0.,1.", "1.,1.,1.", "0.,1.,1."};
    // Each row lists four corners as indices into `pts`, counter-clockwise seen from outside the
    // cube. A square side gives two triangles, hence the 12 the cases expect of a cube.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    std::string s;
    for (int i = 0; i < 8; ++i) s += "#" + std::to_string(20 + i) + "=IFCCARTESIANPOINT((" + pts[i] + "));\n";
    // Face f is made of loop #30+f, bound #70+f and face #40+f. For f = 2 the loop is #32 over the
    // points #20, #21, #25 and #24.
    for (int f = 0; f < 6; ++f) {
        s += "#" + std::to_string(30 + f) + "=IFCPOLYLOOP((";
        for (int k = 0; k < 4; ++k) s += (k ? ",#" : "#") + std::to_string(20 + faces[f][k]);
        s += "));\n#" + std::to_string(70 + f) + "=IFCFACEOUTERBOUND(#" + std::to_string(30 + f) + ",.T.);\n";
        s += "#" + std::to_string(40 + f) + "=IFCFACE((#" + std::to_string(70 + f) + "));\n";
    }
    return s + shell;
}

// Lists n faces by going round #40 to #45, so 300 names each of the six faces 50 times. `extra` is
// appended as it stands and must bring its own leading comma, as in ",#160,#160".
std::string faces_times(int n, const std::string& extra = "") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? ",#" : "#") + std::to_string(40 + i % 6);
    return s + extra;
}

// A representation map #40.. for mapped-item cases: map #80 holds `items`.
std::string map_of(const std::string& items) {
    // #82, a box 2 high on the element's profile #11, is written whether or not `items` names it;
    // the nested cases reach it through a second map, #84, instead.
    return "#81=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" + items + "));\n"
           "#80=IFCREPRESENTATIONMAP(#2,#81);\n#82=IFCEXTRUDEDAREASOLID(#11,#2,#5,2.);\n";
}

// A chain of `n` local placements #200.. (each the parent of the one before), #8 at its foot.
std::string chain(int n) {
    // chain(2) puts #8 on #200, #200 on #201 and #201 on nothing, so n is the number of parents
    // above #8. Each placement is #2 at the origin, so leaving some out does not move the element.
    std::string s = "#8=IFCLOCALPLACEMENT(#200,#2);\n";
    for (int i = 0; i < n; ++i)
        s += "#" + std::to_string(200 + i) + "=IFCLOCALPLACEMENT(" +
             (i + 1 < n ? "#" + std::to_string(201 + i) : std::string("$")) + ",#2);\n";
    return s;
}

// Positions are stored relative to the mesh's origin, so meshes of two runs are compared with it
// added back. They are flat x, y, z triples, which is why i % 3 picks the axis.
std::vector<float> world_positions(const MeshData& m) {
    std::vector<float> out;
    for (std::size_t i = 0; i < m.positions.size(); ++i)
        out.push_back(m.positions[i] + static_cast<float>(m.origin[i % 3]));
    return out;
}

TEST(HostileLosses, EachCaseLeavesItsRecordAndTheSoundWallsMeshAsAlone) {
    KeepingSink alone_sink;
    run(ifc_file(std::string(kProject) + kSoundWalls), alone_sink);
    // Must stop the test on failure, since the loop below indexes these three meshes.
    ASSERT_EQ(alone_sink.meshes.size(), 3u);

    struct Case {
        const char* what;
        std::string records;
        bool meshes;              // whether #15 still shows something
        // Null means that the element meshes and nothing may be reported. It is used for the
        // overflowing axis and for the chain of exactly 32 parents, which is still within the
        // limit.
        const char* reason;       // of its loss (meshes) or of its failure
        std::size_t triangles;    // of #15 when it meshes
    } cases[] = {
        {"shell listing its faces 50 times", element("#161", cube("#160=IFCCLOSEDSHELL((" + faces_times(300) + "));\n#161=IFCFACETEDBREP(#160);\n")),
         true, "a shell lists a face more than once (each face is meshed once)", 12},
        {"shell naming itself among its faces", element("#161", cube("#160=IFCCLOSEDSHELL((" + faces_times(6, ",#160,#160") + "));\n#161=IFCFACETEDBREP(#160);\n")),
         true, "a shell lists itself among its faces (left out)", 12},
        {"surface model listing its shell again",
         element("#161", cube("#160=IFCOPENSHELL((" + faces_times(6) + "));\n#161=IFCSHELLBASEDSURFACEMODEL((#160,#160,#160));\n")),
         true, "a surface model lists a face collection more than once (each is meshed once)", 12},
        {"mapped item whose map holds the item itself",
         element("#12", map_of("#12") + "#12=IFCMAPPEDITEM(#80,$);\n"), false,
         "Detected cyclic IfcMappedItem reference at #<id>", 0},
        {"nested mapped item whose operator names a point as its axis",
         element("#12", map_of("#83") + "#12=IFCMAPPEDITEM(#80,$);\n#83=IFCMAPPEDITEM(#84,#86);\n"
                              "#85=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#82));\n#84=IFCREPRESENTATIONMAP(#2,#85);\n"
                              "#86=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#1,$,#1,$,$);\n"),
         false, "Expected IfcDirection, got IfcCartesianPoint", 0},
        {"nested mapped item with a broken operator beside a sound item",
         element("#12", map_of("#82,#83") + "#12=IFCMAPPEDITEM(#80,$);\n#83=IFCMAPPEDITEM(#84,#86);\n"
                                  "#85=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#82));\n#84=IFCREPRESENTATIONMAP(#2,#85);\n"
                                  "#87=IFCDIRECTION($);\n#86=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#87,$,#1,$,$);\n"),
         true, "Expected ratio list", 12},
        {"mapped item whose operator axis overflows when its length is taken",
         element("#12", map_of("#82") + "#12=IFCMAPPEDITEM(#80,#86);\n#87=IFCDIRECTION((1.E308,1.E308,1.E308));\n"
                                  "#86=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#87,$,#1,$,#87);\n"),
         true, nullptr, 12},
        {"placement chain of 40 parents", element("#161", cube("#160=IFCCLOSEDSHELL((" + faces_times(6) + "));\n#161=IFCFACETEDBREP(#160);\n"), chain(40)),
         true, "placement chain deeper than 32 parents: the placements beyond were left out", 12},
        {"placement chain of 32 parents", element("#161", cube("#160=IFCCLOSEDSHELL((" + faces_times(6) + "));\n#161=IFCFACETEDBREP(#160);\n"), chain(32)),
         true, nullptr, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeepingSink sink;
        const ProcessingResult r = run(ifc_file(std::string(kProject) + kSoundWalls + c.records), sink);
        // Aimed above all at the operator axis of 1.E308: its square is far past the largest
        // double, about 1.8E308, so a length taken the plain way would be infinite and could spoil
        // the positions.
        EXPECT_EQ(sink.check.non_finite_meshes(), 0u);
        std::vector<const MeshData*> sound;
        const MeshData* hostile = nullptr;
        for (const auto& m : sink.meshes) {
            // The pointers refer into sink.meshes, which no longer grows once the run has
            // returned.
            if (m.express_id == 15) hostile = &m;
            else sound.push_back(&m);
        }
        ASSERT_EQ(sound.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            // Walls are matched by place in the output, so a hostile record that changed their
            // order would fail here too.
            EXPECT_EQ(sound[i]->express_id, alone_sink.meshes[i].express_id);
            // The floats must be equal exactly, without a tolerance.
            EXPECT_EQ(world_positions(*sound[i]), world_positions(alone_sink.meshes[i]));
            EXPECT_EQ(sound[i]->indices, alone_sink.meshes[i].indices);
        }
        // A missing mesh and a mesh without positions both count as showing nothing.
        const bool shows = hostile && !hostile->positions.empty();
        EXPECT_EQ(shows, c.meshes);
        if (shows) {
            // Three indices a triangle: 12 triangles make 36.
            EXPECT_EQ(hostile->indices.size(), 3 * c.triangles);
        }
        // An element that still shows something must not be counted as failed, whatever it lost.
        if (c.meshes) {
            EXPECT_EQ(r.failed_elements, 0u);
            if (!c.reason) {
                // The message reads the first loss, which is fine because it is built only when
                // the list turns out not to be empty.
                EXPECT_TRUE(r.element_losses.empty()) << r.element_losses[0].first_error;
                continue;
            }
            ASSERT_EQ(r.element_losses.size(), 1u);
            EXPECT_EQ(r.element_losses[0].reason, c.reason) << r.element_losses[0].first_error;
            EXPECT_EQ(r.element_losses[0].first_element, 15u);
            // One fault is one loss however often it repeats: the shell with 300 entries has 294
            // repeats and still counts once.
            EXPECT_EQ(r.element_losses_total, 1u);
        } else {
            EXPECT_EQ(r.failed_elements, 1u);
            ASSERT_EQ(r.element_failures.size(), 1u);
            // The reason is compared word for word. The cyclic case expects the literal "#<id>",
            // so the reason itself carries no record number, and the element is told by
            // first_element.
            EXPECT_EQ(r.element_failures[0].reason, c.reason) << r.element_failures[0].first_error;
            EXPECT_EQ(r.element_failures[0].first_element, 15u);
            // A failed element is reported as a failure only and must not turn up among the losses
            // as well.
            EXPECT_TRUE(r.element_losses.empty());
        }
    }
}

}  // namespace
}  // namespace brisel::processing
