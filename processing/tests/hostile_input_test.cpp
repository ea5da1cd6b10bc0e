// Damaged and hostile files through the whole pipeline: what is lost must be said (scan errors,
// repeated ids, failed elements by reason), and nothing that is not finite may reach a sink.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "processing/processor/check_sink.h"
#include "processing/processor/element_failures.h"
#include "processing/processor/pipeline.h"
#include "processing/tests/fixture.h"

namespace brisel::processing {
namespace {

using testing::ifc_file;

// Keeps every mesh handed over.
class KeepingSink final : public MeshSink {
public:
    // Checks the batch and then copies each mesh, since the span is only a view of the caller's
    // meshes while the tests read them after the run has ended.
    void accept_batch(std::span<const MeshData> batch, std::uint64_t processed, std::uint64_t total) override {
        check.accept_batch(batch, processed, total);
        for (const auto& m : batch) meshes.push_back(m);
    }
    // Counts the non-finite meshes of the same batches, so a test can ask for that number without
    // walking the kept meshes itself.
    CheckingSink check;
    // In order of arrival, which the tests rely on when they pick a mesh by its index.
    std::vector<MeshData> meshes;
};

// Runs one text through the pipeline into `sink`. Pointer and size are passed apart, so zero bytes
// inside the text count as content; the PNG and UTF-16 cases need that. Layers are collected in
// each run because the test of shared names reads them from the meshes.
ProcessingResult run(const std::string& text, KeepingSink& sink, bool instancing = false) {
    ProcessingOptions o;
    o.collect_layers = true;
    o.instancing = instancing;
    return process_geometry(text.data(), text.size(), o, sink);
}

// The length unit has no prefix, so the numbers in the test records are metres. The ids #100 to
// #102 stay clear of those of the walls, which lets the pieces be joined in one file.
constexpr const char* kProject =
    "#100=IFCPROJECT('p',$,'P',$,$,$,$,$,#101);\n#101=IFCUNITASSIGNMENT((#102));\n"
    "#102=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n";

// Sound walls #65 to #67, 4 x 0.2 x 3 m at the origin: they must come through every case (three,
// so that the model's origin, the median of the placements, stays theirs).
constexpr const char* kSoundWall =
    "#66=IFCWALL('sound',$,$,$,$,#52,#57,$,$);\n#67=IFCWALL('sound',$,$,$,$,#52,#57,$,$);\n"
    "#50=IFCCARTESIANPOINT((0.,0.,0.));\n#51=IFCAXIS2PLACEMENT3D(#50,$,$);\n#52=IFCLOCALPLACEMENT($,#51);\n"
    "#53=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,0.2);\n#54=IFCDIRECTION((0.,0.,1.));\n"
    "#55=IFCEXTRUDEDAREASOLID(#53,#51,#54,3.);\n#56=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#55));\n"
    "#57=IFCPRODUCTDEFINITIONSHAPE($,$,(#56));\n#65=IFCWALL('sound',$,$,$,$,#52,#57,$,$);\n";

// Wall #15 with its placement #8 and body item #12, each replaceable.
std::string wall(const std::string& placement = "#8=IFCLOCALPLACEMENT($,#7);\n",
                 const std::string& item = "#12=IFCEXTRUDEDAREASOLID(#11,#2,#5,3.);\n", const std::string& extra = "") {
    // The ids run from #1 to #15 and leave #50 to #67 to the sound walls, because a repeated id
    // would be dropped as a duplicate. A caller that replaces `placement` or `item` must still
    // define #8 or #12, or the wall fails for a missing record instead of the fault under test.
    // With the defaults the wall stands at (10, 20, 3).
    return std::string(
               "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n"
               "#4=IFCCARTESIANPOINT((10.,20.,3.));\n#5=IFCDIRECTION((0.,0.,1.));\n"
               "#7=IFCAXIS2PLACEMENT3D(#4,$,$);\n#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,0.2);\n"
               "#13=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#12));\n"
               "#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n#15=IFCWALL('hostile',$,$,$,$,#8,#14,$,$);\n") +
           placement + item + extra;
}

// True when each position, normal and origin value is neither infinite nor NaN. A mesh without
// vertices passes as long as its origin is finite.
bool all_finite(const MeshData& m) {
    for (float v : m.positions)
        if (!std::isfinite(v)) return false;
    for (float v : m.normals)
        if (!std::isfinite(v)) return false;
    // The positions are offsets from the origin, so finite positions with an infinite origin would
    // still put the mesh nowhere.
    return std::isfinite(m.origin[0]) && std::isfinite(m.origin[1]) && std::isfinite(m.origin[2]);
}

// Each case puts a number too large for some step of the calculation into wall #15 and expects
// that wall alone to fail, with a reason that fits the step where the number gave out.
TEST(HostileInput, OverflowingNumbersFailTheElementOnEveryRoad) {
    // 1.E308 still fits a double, whose largest value is about 1.8E308, but two such offsets add
    // up to 2.E308 and become infinite. The cases that use this point therefore apply it twice, as
    // parent and child placement or as map origin and target.
    const std::string far_point = "#30=IFCCARTESIANPOINT((1.E308,0.,0.));\n#31=IFCAXIS2PLACEMENT3D(#30,$,$);\n";
    // The values sit on either side of two limits: 1.E300 is a sound double but far above the
    // 3.4E38 a float can hold, while 1.E999 cannot even be read as a double and so fails while the
    // record is decoded.
    struct Case {
        const char* road;
        std::string records;
        // The reason text with record ids replaced by `#<id>`, as the failure summary gives it.
        const char* reason;
    } cases[] = {
        {"placement chain beyond the double range",
         wall("#8=IFCLOCALPLACEMENT(#32,#31);\n#32=IFCLOCALPLACEMENT($,#31);\n") + far_point, kNonFiniteMeshReason},
        {"placement beyond single precision",
         wall("#8=IFCLOCALPLACEMENT($,#31);\n") +
             "#30=IFCCARTESIANPOINT((1.E300,0.,0.));\n#31=IFCAXIS2PLACEMENT3D(#30,$,$);\n",
         kNonFiniteMeshReason},
        {"extrusion deeper than single precision",
         wall("#8=IFCLOCALPLACEMENT($,#7);\n", "#12=IFCEXTRUDEDAREASOLID(#11,#2,#5,1.E300);\n"),
         "IfcExtrudedAreaSolid #<id>: a vertex coordinate is not a finite number"},
        {"face set with a coordinate beyond single precision",
         wall("#8=IFCLOCALPLACEMENT($,#7);\n", "#12=IFCTRIANGULATEDFACESET(#16,$,$,((1,2,3)),$);\n",
              "#16=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.E300,0.)),$);\n"),
         "IfcTriangulatedFaceSet #<id>: a vertex coordinate is not a finite number"},
        {"mapped item scaled beyond single precision",
         wall("#8=IFCLOCALPLACEMENT($,#7);\n", "#12=IFCMAPPEDITEM(#40,#42);\n",
              "#39=IFCEXTRUDEDAREASOLID(#11,#2,#5,3.);\n#38=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#39));\n"
              "#40=IFCREPRESENTATIONMAP(#2,#38);\n#41=IFCCARTESIANPOINT((0.,0.,0.));\n"
              "#42=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#41,1.E300,$);\n"),
         kNonFiniteMeshReason},
        {"mapped item moved beyond the double range",
         wall("#8=IFCLOCALPLACEMENT($,#31);\n", "#12=IFCMAPPEDITEM(#40,#42);\n",
              "#39=IFCEXTRUDEDAREASOLID(#11,#2,#5,3.);\n#38=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#39));\n"
              "#40=IFCREPRESENTATIONMAP(#31,#38);\n#42=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#30,$,$);\n") +
             far_point,
         kNonFiniteMeshReason},
        {"a real beyond the double range",
         wall("#8=IFCLOCALPLACEMENT($,#7);\n", "#12=IFCEXTRUDEDAREASOLID(#11,#2,#5,1.E999);\n"),
         "a record holds a real outside the range of a double"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.road);
        // Both settings must give the same outcome, so instancing cannot become a way round the
        // finiteness check.
        for (bool instancing : {false, true}) {
            KeepingSink sink;
            const ProcessingResult r = run(ifc_file(std::string(kProject) + kSoundWall + c.records), sink, instancing);
            EXPECT_EQ(sink.check.non_finite_meshes(), 0u);
            // The result can hold meshes and instance transforms besides those given to the sink,
            // so they are checked as well. Where it holds none, these loops check nothing.
            for (const auto& m : r.meshes) EXPECT_TRUE(all_finite(m)) << "kept mesh of #" << m.express_id;
            for (const auto& inst : r.instances)
                for (float v : inst.transform) EXPECT_TRUE(std::isfinite(v)) << "instance of #" << inst.express_id;
            std::vector<std::uint32_t> ids;
            for (const auto& m : sink.meshes) ids.push_back(m.express_id);
            // 66, 67, 65 is the order in which the records are written in the sound wall text,
            // where #65 comes last. Sorting by id would break this check.
            EXPECT_EQ(ids, (std::vector<std::uint32_t>{66, 67, 65})) << "only the sound walls come out, in file order";
            EXPECT_EQ(r.failed_elements, 1u);
            // An ASSERT leaves the whole test, not just this case, so it is used where the next
            // lines index the vector and would read past its end.
            ASSERT_EQ(r.element_failures.size(), 1u);
            EXPECT_EQ(r.element_failures[0].reason, c.reason) << r.element_failures[0].first_error;
            EXPECT_EQ(r.element_failures[0].count, 1u);
            EXPECT_EQ(r.element_failures[0].first_element, 15u);
        }
    }
}

// Two different faults in one file: the three walls on the cycle must fall under one reason, and
// the fourth under its own.
TEST(HostileInput, ElementFailuresAreCountedPerReason) {
    // Walls #15, #16 and #17 sit on a placement cycle; #18 names an item that does not exist.
    const std::string text = ifc_file(
        std::string(kProject) + kSoundWall + wall("#8=IFCLOCALPLACEMENT(#9,#7);\n#9=IFCLOCALPLACEMENT(#8,#7);\n") +
        "#16=IFCWALL('b',$,$,$,$,#9,#14,$,$);\n#17=IFCWALL('c',$,$,$,$,#8,#14,$,$);\n"
        "#19=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#99));\n#20=IFCPRODUCTDEFINITIONSHAPE($,$,(#19));\n"
        "#18=IFCWALL('d',$,$,$,$,#52,#20,$,$);\n");
    KeepingSink sink;
    const ProcessingResult r = run(text, sink);
    // Only the three sound walls mesh. The four failures are three on the cycle and one with the
    // missing item, so one bad element does not stop the others.
    EXPECT_EQ(r.mesh_count, 3u);
    EXPECT_EQ(r.failed_elements, 4u);
    ASSERT_EQ(r.element_failures.size(), 2u);
    // The id in the message depends on where the cycle is noticed, #8 or #9. Leaving it out of the
    // reason is what lets the three failures count as one entry, which comes first because it has
    // the larger count.
    EXPECT_EQ(r.element_failures[0].reason, "Placement cycle detected at #<id>");
    EXPECT_EQ(r.element_failures[0].count, 3u);
    EXPECT_EQ(r.element_failures[0].first_element, 15u);
    // `rfind` with position 0 can match only at the start, so this asks for the prefix and leaves
    // open which id follows it.
    EXPECT_EQ(r.element_failures[0].first_error.rfind("Placement cycle detected at #", 0), 0u);
    EXPECT_EQ(r.element_failures[1].reason, "a reference names no record");
    EXPECT_EQ(r.element_failures[1].first_element, 18u);
    // `first_error` keeps the full message with the real id #99, while the reason above it names
    // only the cause.
    EXPECT_EQ(r.element_failures[1].first_error, "Parse error at position 0: Entity #99 not found");
}

TEST(HostileInput, ScanErrorsAndRepeatedIdsAreReported) {
    const std::string sound = ifc_file(std::string(kProject) + kSoundWall);
    {
        // The sound file has to be silent first, or a warning found in the cases below could not
        // be put down to their damage.
        KeepingSink sink;
        const ProcessingResult r = run(sound, sink);
        EXPECT_TRUE(r.scan_errors.empty());
        EXPECT_EQ(r.duplicate_ids, 0u);
        EXPECT_TRUE(input_warnings(r).empty());
        EXPECT_EQ(r.mesh_count, 3u);
    }
    {
        // A comment never closed swallows the wall after it.
        const std::string text = ifc_file(std::string(kProject) + "/* cut here\n" + kSoundWall);
        KeepingSink sink;
        const ProcessingResult r = run(text, sink);
        EXPECT_EQ(r.mesh_count, 0u);
        // The offset counts from the start of the whole file, header included, and points at the
        // opening of the comment rather than at the end of the file where its lack of a close is
        // noticed.
        EXPECT_EQ(r.scan_errors,
                  std::vector<std::string>{"unterminated comment at byte " + std::to_string(text.find("/* cut"))});
    }
    {
        // The second #65 (a 9 m tall wall) is left out: the first one is kept, the other counted.
        const std::string text = ifc_file(
            std::string(kProject) + kSoundWall +
            "#58=IFCEXTRUDEDAREASOLID(#53,#51,#54,9.);\n"
            "#59=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#58));\n"
            "#60=IFCPRODUCTDEFINITIONSHAPE($,$,(#59));\n"
            "#65=IFCWALL('again',$,$,$,$,#52,#60,$,$);\n#50=IFCCARTESIANPOINT((5.,5.,5.));\n");
        KeepingSink sink;
        const ProcessingResult r = run(text, sink);
        // Two records repeat an id: the second #65 and, at the end, a second #50 that would move
        // the sound walls' base point to (5, 5, 5).
        EXPECT_EQ(r.duplicate_ids, 2u);
        EXPECT_EQ(input_warnings(r), std::vector<std::string>{"2 records repeat an earlier #id (the first is kept)"});
        ASSERT_EQ(sink.meshes.size(), 3u);
        // Index 2 because #65 is written after #66 and #67.
        const MeshData& wall = sink.meshes[2];
        ASSERT_EQ(wall.express_id, 65u);
        EXPECT_EQ(wall.global_id, "sound") << "the first #65 is the wall";
        // Finds the highest point: z is every third value starting at index 2, and the origin's z
        // is added to get the height in the model. The first records give 3; the second #65 would
        // give 9, and the second #50 would lift the wall as well.
        float top = 0;
        for (std::size_t i = 2; i < wall.positions.size(); i += 3)
            top = std::max(top, wall.positions[i] + static_cast<float>(wall.origin[2]));
        EXPECT_NEAR(top, 3.0f, 1e-5) << "and its geometry is the first one's";
    }
    // The PNG bytes are built with their length of 16 because they hold zero bytes, and a string
    // made from the bare literal would end at the first of them. The second file has sound records
    // but lacks the header, so its content alone does not make it an IFC file.
    for (const auto& [what, bytes, message] : std::vector<std::tuple<const char*, std::string, const char*>>{
             {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "not an IFC file: a PNG image"},
             {"no header", std::string("DATA;\n") + kSoundWall,
              "not an IFC file: it does not begin with the ISO-10303-21 header"},
             {"empty", "", "not an IFC file: the file is empty"},
         }) {
        KeepingSink sink;
        const ProcessingResult r = run(bytes, sink);
        // At least one error is needed before the first is read. Only that one is compared, so
        // further scan errors after it are allowed.
        ASSERT_FALSE(r.scan_errors.empty()) << what;
        EXPECT_EQ(r.scan_errors[0], message) << what;
    }
}

// A name from the file reaches every mesh that uses it as a share of one text, never a copy: a
// huge style or layer name used by thousands of items must not multiply the memory.
TEST(HostileInput, NamesFromTheFileAreSharedNotCopied) {
    // One style #8 and one layer #9, each with a name of 4096 characters, are used by four walls,
    // so a copy made per mesh would show up as separate text.
    std::string records =
        std::string(kProject) +
        "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
        "#4=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);\n#5=IFCDIRECTION((0.,0.,1.));\n"
        "#6=IFCCOLOURRGB($,1.,0.,0.);\n#7=IFCSURFACESTYLESHADING(#6,0.);\n"
        "#8=IFCSURFACESTYLE('" +
        std::string(4096, 'S') + "',.BOTH.,(#7));\n";
    // Gathers the ids of the four solids while they are written, for the layer record that has to
    // list them all.
    std::string items;
    // Each turn takes a block of ten ids: wall 0 uses #20 to #24, wall 1 uses #30 to #34, and so
    // on. The offsets 0 to 4 are solid, styled item, shape representation, product shape and wall.
    for (int i = 0; i < 4; ++i) {
        const std::string b = std::to_string(20 + 10 * i);
        auto id = [&](int k) { return "#" + std::to_string(20 + 10 * i + k); };
        // The depths run from 1 to 4, so no two of the boxes are the same shape.
        records += id(0) + "=IFCEXTRUDEDAREASOLID(#4,#2,#5," + std::to_string(i + 1) + ".);\n" + id(1) +
                   "=IFCSTYLEDITEM(" + id(0) + ",(#8),$);\n" + id(2) +
                   "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + id(0) + "));\n" + id(3) +
                   "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + id(2) + "));\n" + id(4) + "=IFCWALL('w" + b +
                   "',$,'wall',$,$,#3," + id(3) + ",$,$);\n";
        items += (i ? "," : "") + id(0);
    }
    // Written after the loop because only then is the list of solids complete.
    records += "#9=IFCPRESENTATIONLAYERASSIGNMENT('" + std::string(4096, 'L') + "',$,(" + items + "),$);\n";
    KeepingSink sink;
    const ProcessingResult r = run(ifc_file(records), sink);
    ASSERT_EQ(sink.meshes.size(), 4u);
    for (const MeshData& m : sink.meshes) {
        // Equal text alone would also hold for four copies, so `shares_with` is asked as well. The
        // first mesh is compared with itself, and the other three carry the proof.
        EXPECT_EQ(m.part_name, std::string(4096, 'S'));
        EXPECT_EQ(m.layer, std::string(4096, 'L'));
        EXPECT_TRUE(m.part_name.shares_with(sink.meshes[0].part_name)) << "#" << m.express_id;
        EXPECT_TRUE(m.layer.shares_with(sink.meshes[0].layer)) << "#" << m.express_id;
    }
    EXPECT_EQ(r.failed_elements, 0u);
}

// Each fault of a damaged file gives its record: a scan error, an element note (both among the
// input warnings the viewer shows) or an element failure; the sound walls mesh as they do in a
// sound file.
TEST(HostileInput, EachFaultIsRecordedAndTheSoundWallsMeshAsBefore) {
    // A header without a closing part, for the case that cuts the file off after its last record;
    // the other cases get a complete file from `ifc_file`.
    const std::string head = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
    // Proxy #40 with a face set over three points; only the index list varies. It borrows
    // placement #52 from the sound walls, so those records must be in the same file.
    const auto face_set = [](const std::string& coord_index) {
        return "#42=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);\n#43=IFCTRIANGULATEDFACESET(#42,$,."
               "F.," +
               coord_index +
               ",$);\n#44=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#43));\n"
               "#45=IFCPRODUCTDEFINITIONSHAPE($,$,(#44));\n#40=IFCBUILDINGELEMENTPROXY('fs',$,$,$,$,#52,#45,$,$);\n";
    };
    std::string project_names_a_point = kProject;
    // The search text includes the closing bracket, so it finds the reference at the end of #100
    // and not the record head `#101=`. #50 is the base point of the sound walls and is no unit
    // assignment.
    project_names_a_point.replace(project_names_a_point.find("#101);"), 6, "#50);");
    const std::string sound_wall_15 = wall();
    std::string headless_wall = sound_wall_15;
    // Replaces four characters by four, turning `#15=` into `#15 `. The record then has no
    // readable head, so the wall is absent from the model rather than failed.
    headless_wall.replace(headless_wall.find("#15=IFCWALL"), 4, "#15 ");
    std::string point_wall = sound_wall_15;
    // 14 is the exact length of the text replaced. The first coordinate of the placement point #4
    // becomes `$`, which is read as 0, so the wall still meshes, at x = 0 instead of 10.
    point_wall.replace(point_wall.find("((10.,20.,3.))"), 14, "(($,20.,3.))");

    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> warnings;  // byte offsets filled in below where marked '@'
        std::string failure;                // first error of the one failed element, if any
    };
    // The order matters, because the offsets of entries 5 and 6 are filled in by index below. In
    // the index cases triangles count from 1, so `(1,-5,3)` is triangle 2. 4294967296 is one more
    // than the largest 32-bit index. A bad triangle is a warning while another one remains, and a
    // failure once none is left.
    std::vector<Case> cases = {
        {"negative index, byte reader",
         ifc_file(kProject + face_set("((1,2,3),(1,-5,3))") + kSoundWall),
         {"element #40: IfcTriangulatedFaceSet #43: 1 of 2 triangles dropped: 1 with an index below 1 (indices "
          "count from 1); first: triangle 2 (index -5)"},
         {}},
        {"real index, decoded reader",
         ifc_file(kProject + face_set("((IFCPOSITIVEINTEGER(1),2,3),(1.5,2,3),(1,2,3))") + kSoundWall),
         {"element #40: IfcTriangulatedFaceSet #43: 1 of 3 triangles dropped: 1 with an index that is not an "
          "integer; first: triangle 2"},
         {}},
        {"every index invalid",
         ifc_file(kProject + face_set("((0,2,3),(1,2,4294967296))") + kSoundWall),
         {},
         "IfcTriangulatedFaceSet #43: every triangle has an invalid index (2 of 2 triangles dropped: 1 with an index "
         "below 1 (indices count from 1), 1 with an index above 4294967295; first: triangle 1 (index 0))"},
        {"units name a point",
         ifc_file(project_names_a_point + kSoundWall),
         {"the units of project #100 cannot be read: its UnitsInContext names #50 (IfcCartesianPoint), not an "
          "IfcUnitAssignment; the model is read in metres and radians"},
         {}},
        {"coordinate $",
         ifc_file(kProject + point_wall + kSoundWall),
         {"element #15: IfcCartesianPoint #4: coordinate 1 is $ (read as 0)"},
         {}},
        {"record head without '='",
         ifc_file(kProject + headless_wall + kSoundWall),
         {"record #15 at byte @ has no '=' after its id and is not read"},
         {}},
        {"cut after a record",
         head + kProject + kSoundWall,
         {"the file ends early: after byte @, where its last record ends, there is no ENDSEC; and no "
          "END-ISO-10303-21; (cut off?)"},
         {}},
    };
    // The offset is searched for in the finished text, so a change to the header or to the records
    // before it does not break the expected message.
    cases[5].warnings[0].replace(cases[5].warnings[0].find('@'), 1, std::to_string(cases[5].text.find("#15 ")));
    // The text ends in a line break after the last semicolon, so size minus one is the place just
    // behind that record.
    cases[6].warnings[0].replace(cases[6].warnings[0].find('@'), 1, std::to_string(cases[6].text.size() - 1));

    KeepingSink sound_sink;
    run(ifc_file(std::string(kProject) + kSoundWall), sound_sink);
    // Gives the placed coordinates of walls #65 to #67, one list per mesh in order of arrival. The
    // origin is added because a damaged element may change how a position is split between offset
    // and origin without moving the wall.
    const auto sound_walls = [](const std::vector<MeshData>& meshes) {
        std::vector<std::vector<double>> out;
        for (const MeshData& m : meshes) {
            // The damaged element can mesh too, such as proxy #40 with its remaining triangle, and
            // must not enter the comparison.
            if (m.express_id < 65 || m.express_id > 67) continue;
            std::vector<double> placed;
            for (std::size_t i = 0; i < m.positions.size(); ++i) placed.push_back(m.positions[i] + m.origin[i % 3]);
            out.push_back(std::move(placed));
        }
        return out;
    };
    // Without this, two empty lists would compare as equal and each case below would pass with no
    // walls at all.
    ASSERT_EQ(sound_walls(sound_sink.meshes).size(), 3u);
    for (const Case& c : cases) {
        KeepingSink sink;
        const ProcessingResult r = run(c.text, sink);
        // The whole list is compared, so an extra warning fails the case just as a missing one
        // does.
        EXPECT_EQ(input_warnings(r), c.warnings) << c.what;
        if (c.failure.empty()) {
            EXPECT_EQ(r.failed_elements, 0u) << c.what;
        } else {
            ASSERT_EQ(r.element_failures.size(), 1u) << c.what;
            EXPECT_EQ(r.element_failures[0].first_error, c.failure) << c.what;
        }
        EXPECT_EQ(sound_walls(sink.meshes), sound_walls(sound_sink.meshes)) << c.what;
    }

    // UTF-16 text is named as such.
    const std::string text = ifc_file(std::string(kProject) + kSoundWall);
    // The byte order mark FF FE announces little-endian UTF-16, in which an ASCII character is its
    // own byte followed by a zero. The braces make a string of these two characters; round
    // brackets would mean a repeat count.
    std::string utf16 = "\xFF\xFE";
    for (const char ch : text) utf16 += std::string{ch, '\0'};
    KeepingSink sink;
    const ProcessingResult r = run(utf16, sink);
    ASSERT_FALSE(r.scan_errors.empty());
    EXPECT_EQ(r.scan_errors[0],
              "not an IFC file: UTF-16 text, which IFC does not allow (it is 8-bit text: save the file as UTF-8)");
}

TEST(HostileInput, FailureReasons) {
    using geometry::GeometryError;
    using geometry::RecordRef;
    // The records a message names are left out of its reason; decoder failures are counted by
    // their cause; a text that merely reads like a record is counted as written.
    const std::string content = "#1=IFCWALL(1 2);\n#2=IFCCARTESIANPOINT((0.,1.E999,0.));\n";
    // #1 lacks a comma between its values and #2 holds a real too large for a double, so the
    // decoder itself produces the errors that the cases below classify. #99 does not exist at all.
    core::EntityDecoder dec(content);
    // A null `text` or `reason` means that it is not compared. The two long messages at the end
    // have no exact reason here and are tested for length only, the last one once more after the
    // loop.
    struct Case {
        GeometryError error;
        const char* text;  // shown to users, when not the reason
        const char* reason;
    } cases[] = {
        {GeometryError::general("Placement cycle detected at " + RecordRef{12}), "Placement cycle detected at #12",
         "Placement cycle detected at #<id>"},
        {GeometryError::general("IfcBooleanResult " + RecordRef{5} + " of " + RecordRef{6} + " and " + RecordRef{77}),
         "IfcBooleanResult #5 of #6 and #77", "IfcBooleanResult #<id> of #<id> and #<id>"},
        {GeometryError::general("Expected IfcCartesianPoint, got IfcWall"), nullptr,
         "Expected IfcCartesianPoint, got IfcWall"},
        {GeometryError::general("Profile #3 as written"), nullptr, "Profile #3 as written"},
        {GeometryError(dec.decode_by_id(99).error()), nullptr, "a reference names no record"},
        {GeometryError(dec.decode_by_id(1).error()), nullptr, "a record does not parse"},
        {GeometryError(dec.decode_by_id(2).error()), nullptr, "a record holds a real outside the range of a double"},
        {GeometryError(dec.decode_at(10, content.size() + 1).error()), nullptr, "a record span lies outside the file"},
        {GeometryError(core::CoreError(core::InvalidEntityRef{4})), nullptr, "Invalid entity reference: #<id>"},
        {GeometryError(core::CoreError::parse("Expected list")), nullptr, "Expected list"},
        // Long reasons are cut short, a record left whole.
        {GeometryError::general(std::string(1000, 'x')), nullptr, nullptr},
        {GeometryError::general(std::string(159, 'x') + RecordRef{123456} + "tail"), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::string reason = element_failure_reason(c.error);
        if (c.text) {
            EXPECT_EQ(c.error.to_string(), c.text);
        }
        if (c.reason) {
            EXPECT_EQ(reason, c.reason);
        } else {
            // A bound rather than an exact length, so the place of the cut may shift a little to
            // keep a record mark whole.
            EXPECT_LE(reason.size(), 200u) << "reasons stay short";
        }
    }
    // Entry 11 is the last case. Its record mark starts after 159 characters and is kept complete,
    // giving 164 in all, while the `tail` behind it is cut away. A case inserted before it would
    // shift this index.
    EXPECT_EQ(element_failure_reason(cases[11].error), std::string(159, 'x') + "#<id>");
    // Reason b is recorded for #30 and then for #9.
    ElementFailureLog log;
    log.record(30, "b", "b of #30");
    log.record(7, "a", "a of #7");
    log.record(9, "b", "b of #9");
    log.record(3, "c", "c of #3");
    const auto summary = log.summary();
    ASSERT_EQ(summary.size(), 3u);
    // The entry names the lowest element id and the message that belongs to it, not the one
    // recorded first: #9 came after #30. The larger count puts b in front.
    EXPECT_EQ(summary[0], (ElementFailureCount{"b", 2, 9, "b of #9"}));
    // a and c both count 1. c has the lower element id, 3 against 7, and still comes second, so
    // ties are not settled by element.
    EXPECT_EQ(summary[1].reason, "a");
    EXPECT_EQ(summary[2].reason, "c");
    EXPECT_EQ(log.total(), 4u);

    // Notes of both kinds in one log: a reason is counted per kind, losses come first.
    ElementNoteLog notes;
    notes.record(ElementNoteKind::Input, 4, "r", "read at #4");
    notes.record(ElementNoteKind::Input, 2, "r", "read at #2");
    notes.record(ElementNoteKind::Lost, 8, "r", "lost at #8");
    notes.record(ElementNoteKind::Input, 5, "a", "read at #5");
    ProcessingResult result;
    result.element_notes = notes.summary();
    // Three entries from four notes: r as Lost, r as Input, and a as Input.
    EXPECT_EQ(result.element_notes.size(), 3u);
    EXPECT_EQ(element_notes_of(result, ElementNoteKind::Lost),
              (std::vector<ElementFailureCount>{{"r", 1, 8, "lost at #8"}}));
    EXPECT_EQ(element_notes_of(result, ElementNoteKind::Input),
              (std::vector<ElementFailureCount>{{"r", 2, 2, "read at #2"}, {"a", 1, 5, "read at #5"}}));
    // The total counts notes rather than entries: two for r and one for a.
    EXPECT_EQ(element_note_total(result, ElementNoteKind::Input), 3u);
}

// Hostile records that used to cost more than their size or vanish without a word: shells that
// list faces again (or themselves), mapped items that map back to themselves or carry a broken
// operator, placement chains past the depth limit. Each case must leave its record (a failed
// element or a loss of one that still meshed), and the sound walls beside it must mesh as alone.

// Element #15 with body items `items` (written by the case) on placement #8.
std::string element(const std::string& items, const std::string& records,
                    const std::string& placement = "#8=IFCLOCALPLACEMENT($,#2);\n") {
    // The ids keep clear of #50 to #67 and #100 to #102, and `records` must do the same. The
    // default placement is at the origin, and #2, #5 and #11 are there for the case's own records
    // to use.
    return "#1=IFCCARTESIANPOINT((0.,0.,0.));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#5=IFCDIRECTION((0.,0.,1.));\n"
           "#11=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,1.,1.);\n"
           "#13=IFCSHAPEREPRESENTATION($,'Body','Brep',(" +
           items +
           "));\n"
           "#14=IFCPRODUCTDEFINITIONSHAPE($,$,(#13));\n#15=IFCBUILDINGELEMENTPROXY('hostile',$,$,$,$,#8,#14,$,$);\n" +
           placement + records;
}

// A unit cube's points #20.. and faces #40..#45; `shell` lists them as the case wants.
std::string cube(const std::string& shell) {
    // The bottom four corners come first, then the top four in the same order, so corner k + 4
    // lies above corner k.
    const char* pts[] = {"0.,0.,0.", "1.,0.,0.", "1.,1.,0.", "0.,1.,0.",
                         "0.,0.,1.", "1.,0.,1.", "1.,1.,1.", "0.,1.,1."};
    // The corners of each face run anticlockwise as seen from outside, so the normals point
    // outwards. Face 0, for example, goes 0, 3, 2, 1 and faces down.
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    std::string s;
    for (int i = 0; i < 8; ++i) s += "#" + std::to_string(20 + i) + "=IFCCARTESIANPOINT((" + pts[i] + "));\n";
    // Face f takes loop #30 + f, bound #70 + f and face #40 + f. The bounds skip to #70 because
    // the sound walls hold the fifties and sixties.
    for (int f = 0; f < 6; ++f) {
        s += "#" + std::to_string(30 + f) + "=IFCPOLYLOOP((";
        for (int k = 0; k < 4; ++k) s += (k ? ",#" : "#") + std::to_string(20 + faces[f][k]);
        s += "));\n#" + std::to_string(70 + f) + "=IFCFACEOUTERBOUND(#" + std::to_string(30 + f) + ",.T.);\n";
        s += "#" + std::to_string(40 + f) + "=IFCFACE((#" + std::to_string(70 + f) + "));\n";
    }
    return s + shell;
}

std::string faces_times(int n, const std::string& extra = "") {
    std::string s;
    // Goes round the six cube faces #40 to #45, so n = 300 lists each of them 50 times. `extra` is
    // appended as it stands and must bring its own leading comma.
    for (int i = 0; i < n; ++i) s += (i ? ",#" : "#") + std::to_string(40 + i % 6);
    return s + extra;
}

// A representation map #40.. for mapped-item cases: map #80 holds `items`.
std::string map_of(const std::string& items) {
    // Solid #82, a box 1 x 1 x 2 m, is written in each case but meshes only if something refers to
    // it. Listing it beside a broken item tests that the sound part of a map survives.
    return "#81=IFCSHAPEREPRESENTATION($,'Body','MappedRepresentation',(" + items +
           "));\n"
           "#80=IFCREPRESENTATIONMAP(#2,#81);\n#82=IFCEXTRUDEDAREASOLID(#11,#2,#5,2.);\n";
}

// A chain of `n` local placements #200.. (each the parent of the one before), #8 at its foot.
std::string chain(int n) {
    // #8 has exactly n parents, #200 to #(199 + n), and the last has `$` as its parent. They all
    // use the axes at the origin, so leaving some out does not move the element, and only the
    // recorded loss can reveal it.
    std::string s = "#8=IFCLOCALPLACEMENT(#200,#2);\n";
    for (int i = 0; i < n; ++i)
        s += "#" + std::to_string(200 + i) + "=IFCLOCALPLACEMENT(" +
             (i + 1 < n ? "#" + std::to_string(201 + i) : std::string("$")) + ",#2);\n";
    return s;
}

// Offsets plus origin, in single precision. The results are compared exactly, which works because
// both runs do the same sums on the same walls.
std::vector<float> world_positions(const MeshData& m) {
    std::vector<float> out;
    for (std::size_t i = 0; i < m.positions.size(); ++i)
        out.push_back(m.positions[i] + static_cast<float>(m.origin[i % 3]));
    return out;
}

TEST(HostileInput, LossesAreRecordedAndTheSoundWallsMeshAsAlone) {
    // The sound walls alone give the reference for positions, indices and order in each case.
    KeepingSink alone_sink;
    run(ifc_file(std::string(kProject) + kSoundWall), alone_sink);
    ASSERT_EQ(alone_sink.meshes.size(), 3u);

    struct Case {
        const char* what;
        std::string records;
        bool meshes;            // whether #15 still shows something
        // Null marks the rows that must mesh with no loss recorded. One is the chain of 32
        // parents, the deepest that is still followed whole. Another is the axis of three times
        // 1.E308, whose squares overflow although the direction itself is plain.
        const char* reason;     // of its loss (meshes) or of its failure
        // 12 in each row that meshes, since both the cube and the box have six sides of two
        // triangles.
        std::size_t triangles;  // of #15 when it meshes
    } cases[] = {
        {"shell listing its faces 50 times",
         element("#161", cube("#160=IFCCLOSEDSHELL((" + faces_times(300) + "));\n#161=IFCFACETEDBREP(#160);\n")), true,
         "a shell lists a face more than once (each face is meshed once)", 12},
        {"shell naming itself among its faces",
         element("#161",
                 cube("#160=IFCCLOSEDSHELL((" + faces_times(6, ",#160,#160") + "));\n#161=IFCFACETEDBREP(#160);\n")),
         true, "a shell lists itself among its faces (left out)", 12},
        {"surface model listing its shell again",
         element("#161", cube("#160=IFCOPENSHELL((" + faces_times(6) +
                              "));\n#161=IFCSHELLBASEDSURFACEMODEL((#160,#160,#160));\n")),
         true, "a surface model lists a face collection more than once (each is meshed once)", 12},
        {"mapped item whose map holds the item itself", element("#12", map_of("#12") + "#12=IFCMAPPEDITEM(#80,$);\n"),
         false, "Detected cyclic IfcMappedItem reference at #<id>", 0},
        {"mapped item whose map holds the item itself beside a sound item",
         element("#12", map_of("#82,#12") + "#12=IFCMAPPEDITEM(#80,$);\n"), true,
         "Detected cyclic IfcMappedItem reference at #<id>", 12},
        {"mapped solid whose profile is not in the file beside a sound item",
         element("#12", map_of("#82,#83") + "#12=IFCMAPPEDITEM(#80,$);\n#83=IFCEXTRUDEDAREASOLID(#98,#2,#5,2.);\n"),
         true, "a reference names no record", 12},
        {"nested mapped item whose operator names a point as its axis",
         element("#12",
                 map_of("#83") +
                     "#12=IFCMAPPEDITEM(#80,$);\n#83=IFCMAPPEDITEM(#84,#86);\n"
                     "#85=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#82));\n#84=IFCREPRESENTATIONMAP(#2,#85);\n"
                     "#86=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#1,$,#1,$,$);\n"),
         false, "Expected IfcDirection, got IfcCartesianPoint", 0},
        {"nested mapped item with a broken operator beside a sound item",
         element("#12",
                 map_of("#82,#83") +
                     "#12=IFCMAPPEDITEM(#80,$);\n#83=IFCMAPPEDITEM(#84,#86);\n"
                     "#85=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(#82));\n#84=IFCREPRESENTATIONMAP(#2,#85);\n"
                     "#87=IFCDIRECTION($);\n#86=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#87,$,#1,$,$);\n"),
         true, "Expected ratio list", 12},
        {"mapped item whose operator axis overflows when its length is taken",
         element("#12", map_of("#82") + "#12=IFCMAPPEDITEM(#80,#86);\n#87=IFCDIRECTION((1.E308,1.E308,1.E308));\n"
                                        "#86=IFCCARTESIANTRANSFORMATIONOPERATOR3D(#87,$,#1,$,#87);\n"),
         true, nullptr, 12},
        {"placement chain of 40 parents",
         element("#161", cube("#160=IFCCLOSEDSHELL((" + faces_times(6) + "));\n#161=IFCFACETEDBREP(#160);\n"),
                 chain(40)),
         true, "placement chain deeper than 32 parents: the placements beyond were left out", 12},
        {"placement chain of 32 parents",
         element("#161", cube("#160=IFCCLOSEDSHELL((" + faces_times(6) + "));\n#161=IFCFACETEDBREP(#160);\n"),
                 chain(32)),
         true, nullptr, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KeepingSink sink;
        const ProcessingResult r = run(ifc_file(std::string(kProject) + kSoundWall + c.records), sink);
        EXPECT_EQ(sink.check.non_finite_meshes(), 0u);
        std::vector<const MeshData*> sound;
        // Points into the sink's vector, which no longer grows once the run is over. It stays null
        // if #15 handed over no mesh.
        const MeshData* hostile = nullptr;
        for (const auto& m : sink.meshes) {
            if (m.express_id == 15) hostile = &m;
            else sound.push_back(&m);
        }
        ASSERT_EQ(sound.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sound[i]->express_id, alone_sink.meshes[i].express_id);
            // Compared by index, so a hostile element must not change the order of the sound walls
            // either.
            EXPECT_EQ(world_positions(*sound[i]), world_positions(alone_sink.meshes[i]));
            EXPECT_EQ(sound[i]->indices, alone_sink.meshes[i].indices);
        }
        // A mesh that arrives without positions counts as nothing shown, the same as no mesh.
        const bool shows = hostile && !hostile->positions.empty();
        EXPECT_EQ(shows, c.meshes);
        if (shows) {
            // Three indices per triangle, so 36 here. If the shell that lists 300 faces were
            // meshed as written, it would give 600 triangles.
            EXPECT_EQ(hostile->indices.size(), 3 * c.triangles);
        }
        const std::vector<ElementFailureCount> losses = element_notes_of(r, ElementNoteKind::Lost);
        if (c.meshes) {
            EXPECT_EQ(r.failed_elements, 0u);
            if (!c.reason) {
                // The message after `<<` is evaluated only when the check fails, so `losses[0]` is
                // not touched while the vector is empty.
                EXPECT_TRUE(losses.empty()) << losses[0].first_error;
                continue;
            }
            ASSERT_EQ(losses.size(), 1u);
            EXPECT_EQ(losses[0].reason, c.reason) << losses[0].first_error;
            EXPECT_EQ(losses[0].first_element, 15u);
            // One loss for the element, however often the fault occurs in it: the shell with 300
            // entries repeats its faces many times and still counts once.
            EXPECT_EQ(element_note_total(r, ElementNoteKind::Lost), 1u);
            // What the viewer prints under IFC_AUTO_OPEN.
            EXPECT_EQ(element_record_lines(r),
                      std::vector<std::string>{std::string("lost: ") + c.reason +
                                               " x1 (first #15: " + losses[0].first_error + ")"});
        } else {
            EXPECT_EQ(r.failed_elements, 1u);
            ASSERT_EQ(r.element_failures.size(), 1u);
            EXPECT_EQ(r.element_failures[0].reason, c.reason) << r.element_failures[0].first_error;
            EXPECT_EQ(r.element_failures[0].first_element, 15u);
            // A failed element is listed as a failure only and must not be counted among the
            // losses as well.
            EXPECT_TRUE(losses.empty());
            // Only the start of the line is compared, as the full error text follows it. `at`
            // throws on an empty list instead of reading past its end.
            EXPECT_EQ(element_record_lines(r).at(0).rfind(std::string("failed: ") + c.reason + " x1 (first #15: ", 0),
                      0u);
        }
    }
}

}  // namespace
}  // namespace brisel::processing
