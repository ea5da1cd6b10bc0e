/*
 * Checks the steps that turn a raw mesh into output data: naming parts, listing related ids not
 * yet seen, cleaning and turning geometry, and giving colours. AssemblyFixture holds the style
 * tables and hands out a StyleContext of pointers to them, which assemble_mesh_data and
 * attach_colours read. Colours are found by following mapped items to a styled one, or are given
 * after meshing through a list of ColourStep records that point into the finished meshes and
 * occurrences.
 */
#include "processing/processor/mesh_assembly.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brisel::processing {
namespace {

// A frame's name carries its item id, while a glass part's name does not. A wall gets no part name
// even with a see-through colour.
TEST(MeshAssembly, OpeningPartNames) {
    using T = core::IfcType;
    struct Case {
        T type;
        float alpha;
        std::uint32_t item;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {T::IfcWindow, 0.3f, 5, "Window_Glass"},
        {T::IfcWindow, 1.0f, 6, "Window_Frame_6"},
        {T::IfcDoor, 1.0f, 88, "Door_Frame_88"},
        {T::IfcDoor, 0.65f, 4711, "Door_Glass"},  // at most 0.65 counts as glass
        {T::IfcWall, 0.3f, 1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opening_part_name(c.type, Color{1, 1, 1, c.alpha}, c.item), c.name) << c.type.name();
}

// Id 6 is left out because it is in the seen set, but the repeated 5 is kept twice, so the
// function doesn't remove duplicates from its input. The last two arguments choose the role: 0, 0
// gives UnusedTypeMap, 1, 1 gives UsedTypeMap, and 1, 0 gives an empty list.
TEST(MeshAssembly, UnseenRelatedIds) {
    using R = std::vector<std::pair<std::uint32_t, MeshRole>>;
    const std::unordered_set<std::uint32_t> seen{6};
    EXPECT_EQ(unseen_related_ids({5, 6, 5}, seen, 0, 0),
              (R{{5, MeshRole::UnusedTypeMap}, {5, MeshRole::UnusedTypeMap}}));
    EXPECT_EQ(unseen_related_ids({5, 6, 5}, seen, 1, 0), R{});
    EXPECT_EQ(unseen_related_ids({5, 6, 5}, seen, 1, 1), (R{{5, MeshRole::UsedTypeMap}, {5, MeshRole::UsedTypeMap}}));
}

// The context and the descriptor point into this object, so it must outlive both. Changes to a
// table are seen through a context made earlier.
struct AssemblyFixture {
    OpeningMap openings;
    ItemStyleMap styles;
    IdKeyedMap<FaceColorTable> tables;
    IdKeyedMap<std::vector<Color>> materials;
    geometry::TextureMaps textures;
    std::optional<std::array<double, 16>> site;
    core::DecodedEntity entity{9, core::IfcType::IfcWall, {}};
    StyleContext context() { return {&openings, &styles, &tables, &materials, &textures, &site}; }
    ElementDescriptor element() {
        ElementDescriptor d;
        d.type = core::IfcType::IfcWall;
        d.entity = &entity;
        d.express_id = 9;
        d.metadata.global_id = "gid";
        d.metadata.layer = "A-WALL";
        return d;
    }
};

// The second triangle (0, 3, 1) has two corners at (1, 0, 0) and therefore no area.
geometry::Mesh two_triangles_one_degenerate() {
    geometry::Mesh m;
    m.positions = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
    m.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    m.indices = {0, 1, 2, 0, 3, 1};  // vertices 0 and 3 coincide
    m.origin = {10, 0, 0};
    m.transform = geometry::Transform::identity().to_row_major();
    return m;
}

TEST(MeshAssembly, BackstopWeldAndFields) {
    AssemblyFixture f;
    std::uint64_t backstop = 0;
    const MeshData md = assemble_mesh_data(f.element(), two_triangles_one_degenerate(), Color{1, 0, 0, 1}, std::nullopt,
                                           std::nullopt, MeshRole::Element, f.context(), std::nullopt, backstop);
    // The counter reports the one triangle that was dropped. That leaves 3 indices, and 3 of the 4
    // vertices, hence 9 coordinates.
    EXPECT_EQ(backstop, 1u);
    EXPECT_EQ(md.indices.size(), 3u);
    EXPECT_EQ(md.positions.size(), md.normals.size());
    EXPECT_EQ(md.positions.size(), 9u);  // the unused duplicate vertex is welded away
    EXPECT_EQ(md.ifc_type, "IfcWall");
    EXPECT_EQ(md.express_id, 9u);
    EXPECT_EQ(md.global_id, "gid");
    EXPECT_EQ(md.layer, "A-WALL");
    EXPECT_FALSE(md.part_name || md.item_id);
    EXPECT_TRUE(md.transform.has_value());  // kept without a site frame
    EXPECT_EQ(md.origin, (std::array<double, 3>{10, 0, 0}));
}

// The site turns x into y and moves by (100, 200, 0). Taking it back out must turn positions,
// normals and origin alike, or the mesh would no longer fit its own origin.
TEST(MeshAssembly, SiteRotationIsTakenBackOut) {
    AssemblyFixture f;
    // Site rotated by 90 degrees about z (column-major).
    f.site = std::array<double, 16>{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 100, 200, 0, 1};
    geometry::Mesh m;
    m.positions = {0, 1, 0, 0, 2, 0, 1, 1, 0};
    m.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    m.indices = {0, 1, 2};
    m.origin = {0, 5, 0};
    m.transform = geometry::Transform::identity().to_row_major();
    std::uint64_t backstop = 0;
    const MeshData md = assemble_mesh_data(f.element(), std::move(m), Color{}, std::nullopt, 3u, MeshRole::Element,
                                           f.context(), std::nullopt, backstop);
    ASSERT_EQ(md.positions.size(), 9u);
    EXPECT_NEAR(md.positions[0], 1.0f, 1e-6);  // (0, 1) rotated by -90 degrees is (1, 0)
    EXPECT_NEAR(md.positions[1], 0.0f, 1e-6);
    EXPECT_NEAR(md.normals[0], 1.0f, 1e-6);
    // The origin (0, 5, 0) becomes (5, 0, 0). Only the rotation is undone: the site's shift of 100
    // and 200 doesn't show up in the result.
    EXPECT_NEAR(md.origin[0], 5.0, 1e-12);
    EXPECT_NEAR(md.origin[1], 0.0, 1e-12);
    // Once the vertices have been turned, the mesh's transform is not passed on, unlike in the
    // test without a site.
    EXPECT_FALSE(md.transform.has_value());
    EXPECT_FALSE(md.instance.has_value());
    EXPECT_EQ(md.item_id, 3u);
}

// From #1 the walk goes over #2 to #3, whose first item is #1 again. That branch has to be given
// up without ending the search, because the colour is on the next item, #4. From #5 there is
// nothing but the cycle, and #404 isn't in the text, so both give no colour.
TEST(MeshAssembly, ItemColorFollowsMappedItemsAndStopsOnCycles) {
    const std::string text =
        "DATA;\n"
        "#1=IFCMAPPEDITEM(#2,$);\n"
        "#2=IFCREPRESENTATIONMAP(#9,#3);\n"
        "#3=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',(#1,#4));\n"  // refers back to #1
        "#4=IFCEXTRUDEDAREASOLID($,$,$,1.);\n"
        "#5=IFCMAPPEDITEM(#6,$);\n"
        "#6=IFCREPRESENTATIONMAP(#9,#7);\n"
        "#7=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',(#5));\n";  // a cycle only
    core::EntityDecoder decoder(text);
    ItemStyleMap styles;
    styles[4] = ItemStyle{std::string("Glass"), Color{0, 0, 1, 0.5f}, false, Color{}};
    EXPECT_EQ(item_color(1, styles, decoder), (Color{0, 0, 1, 0.5f}));
    EXPECT_EQ(representation_map_color(2, styles, decoder), (Color{0, 0, 1, 0.5f}));
    EXPECT_EQ(item_color(5, styles, decoder), std::nullopt);
    EXPECT_EQ(item_color(404, styles, decoder), std::nullopt);
}

// The colour step after the meshing: unstyled parts of a glazed element alternate glass and frame
// by their place among all parts, also those that gave nothing; a styled part keeps its style's
// colour and name; maps take their item's style; the element's identity reaches every output.
TEST(MeshAssembly, ColoursAttachedAfterMeshing) {
    const std::string text =
        "DATA;\n"
        "#20=IFCREPRESENTATIONMAP(#9,#21);\n"
        "#21=IFCSHAPEREPRESENTATION(#8,'Body','SweptSolid',(#22));\n"
        "#22=IFCEXTRUDEDAREASOLID($,$,$,1.);\n";
    core::EntityDecoder decoder(text);
    AssemblyFixture f;
    const Color glass{0.2f, 0.3f, 0.9f, 0.4f}, frame{0.5f, 0.5f, 0.5f, 1.0f}, red{1, 0, 0, 1},
        grey{0.7f, 0.7f, 0.7f, 1};
    // The frame colour is listed first, yet the first unstyled part must come out as glass, so the
    // order of this list doesn't decide which part gets which.
    f.materials[9] = {frame, glass};
    f.styles[12] = ItemStyle{std::string("Red paint"), red, false, Color{}};
    f.styles[22] = ItemStyle{std::nullopt, glass, false, Color{}};
    ElementDescriptor element = f.element();
    element.type = core::IfcType::IfcWindow;
    element.color = grey;
    using K = ColourStep::Kind;
    UncolouredElement out;
    out.meshes.resize(5);
    out.occurrences.resize(1);
    // The two numbers after the id are a half-open range in meshes: 0, 1 means mesh 0, and 2, 4
    // means meshes 2 and 3. With 0, 0 the step covers no mesh, and the last field can then name an
    // occurrence by its index.
    out.colours = {
        {K::Part, 10, 0, 0, std::nullopt},  // gives nothing, still the first unstyled part: glass
        {K::Part, 11, 0, 1, std::nullopt},  // frame
        {K::Part, 12, 1, 2, std::nullopt},  // styled
        {K::Part, 13, 0, 0, 0u},            // an occurrence, the third unstyled part: glass
        {K::Map, 20, 2, 4, std::nullopt},  {K::Element, 0, 4, 5, std::nullopt},
    };
    attach_colours(element, f.context(), decoder, out);
    // Part 10 has no mesh but takes the first turn, glass, so part 11 gets frame. Part 12 has a
    // style and takes no turn, which makes part 13 the third and glass again.
    EXPECT_EQ(out.meshes[0].color, frame);
    EXPECT_EQ(out.meshes[0].part_name, "Window_Frame_11");
    EXPECT_EQ(out.meshes[1].color, red);
    EXPECT_EQ(out.meshes[1].part_name, "Red paint");
    EXPECT_EQ(out.occurrences[0].color, glass);
    // Map #20 leads to item #22, whose style has a colour but no name. Both meshes of its range
    // get the colour, and the part name stays empty.
    EXPECT_EQ(out.meshes[2].color, glass);
    EXPECT_EQ(out.meshes[3].color, glass);
    EXPECT_FALSE(out.meshes[2].part_name);
    EXPECT_EQ(out.meshes[4].color, grey);
    for (const MeshData& m : out.meshes) {
        EXPECT_EQ(m.global_id, "gid");
        EXPECT_EQ(m.layer, "A-WALL");
    }
    EXPECT_EQ(out.occurrences[0].global_id, "gid");

    // Without material colours the unstyled parts take the element's colour.
    f.materials.clear();
    out.meshes[0] = MeshData{};
    attach_colours(element, f.context(), decoder, out);
    EXPECT_EQ(out.meshes[0].color, grey);
    // The occurrence still held glass from the first call, so a second call replaces a colour that
    // is already set.
    EXPECT_EQ(out.occurrences[0].color, grey);
}

}  // namespace
}  // namespace brisel::processing
