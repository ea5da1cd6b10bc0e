// A textured face set in the representation map of an unused type reaches the sink with its
// texture coordinates and image; the same file without the texture map gives a plain mesh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/processor/pipeline.h"

namespace brisel::processing {
namespace {

// Copies each batch, since the span only lends the meshes for the length of the call and the test
// reads them after process_geometry has returned. Batches are appended, so the final count does
// not depend on how meshes were grouped.
class KeepingSink : public MeshSink {
public:
    void accept_batch(std::span<const MeshData> batch, std::uint64_t, std::uint64_t) override {
        meshes.insert(meshes.end(), batch.begin(), batch.end());
    }
    std::vector<MeshData> meshes;
};

// No product is placed in this model: the face set #10 is reached only through the type's
// representation map #51. That is why the mesh carries the type's id, 60.
std::string model(bool with_texture) {
    std::string s =
        "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);\n"
        "#10=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3)),$);\n"
        "#50=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#10));\n"
        "#51=IFCREPRESENTATIONMAP($,#50);\n"
        "#60=IFCFURNITURETYPE('t',$,'chair',$,$,$,(#51),$,$,$,.CHAIR.);\n";
    if (with_texture)
        s += "#20=IFCPIXELTEXTURE(.T.,.F.,$,$,$,2,1,3,(\"0FF0000\",\"000FF00\"));\n"
             "#31=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(0.,1.)));\n"
             "#30=IFCINDEXEDTRIANGLETEXTUREMAP((#20),#10,#31,((1,2,3)));\n";
    return s + "ENDSEC;\nEND-ISO-10303-21;\n";
}

TEST(TexturePipeline, TypeMapMeshCarriesItsTexture) {
    for (const bool textured : {true, false}) {
        const std::string text = model(textured);
        KeepingSink sink;
        process_geometry(text.data(), text.size(), {}, sink);
        // This has to stop the test on failure, because the next line takes the first mesh.
        ASSERT_EQ(sink.meshes.size(), 1u) << textured;
        const MeshData& m = sink.meshes[0];
        EXPECT_EQ(m.express_id, 60u);
        EXPECT_EQ(m.indices.size(), 3u);
        if (!textured) {
            EXPECT_FALSE(m.texture || m.uvs) << "no texture map, no texture";
            continue;
        }
        ASSERT_TRUE(m.texture);
        ASSERT_TRUE(m.uvs);
        EXPECT_EQ(m.texture->width, 2u);
        EXPECT_EQ(m.texture->height, 1u);
        // Each pixel is a binary literal whose first digit counts unused bits, followed by the
        // bytes in hex, so "0FF0000" is FF 00 00. The image has three components, and an opaque
        // alpha of FF is added to each pixel.
        EXPECT_EQ(m.texture->pixels, (std::vector<std::uint8_t>{0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF}));
        EXPECT_TRUE(m.texture->repeat_s);
        EXPECT_FALSE(m.texture->repeat_t);
        // There are two texture coordinates and three position values for each vertex, so equal
        // vertex counts mean uvs * 3 == positions * 2; with three vertices, 6 * 3 = 9 * 2.
        EXPECT_EQ(m.uvs->size() * 3, m.positions.size() * 2);
    }
}

}  // namespace
}  // namespace brisel::processing
