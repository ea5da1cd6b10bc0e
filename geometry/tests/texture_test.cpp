// Image textures: PNG and JPEG decoding to RGBA8 with their size checks, pixel textures, STEP
// binary values, the texture-map table, textured face sets and the representation-map road.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/util/mapped_file.h"
#include "geometry/processors/texture/image_decode.h"
#include "geometry/processors/texture/texture_images.h"
#include "geometry/processors/texture/texture_map.h"
#include "geometry/router/mapped.h"
#include "geometry/router/router.h"
#include "geometry/tests/step_fixture.h"
#include "geometry/tests/texture_image_fixture.h"

namespace brisel::geometry {
namespace {

using testing::Bytes;
using testing::PngImage;
using testing::step_hex;
using testing::StepFixture;
using testing::write_jpeg;
using testing::write_png;

// ------------------------------------------------------------------ PNG

TEST(PngTexture, ColourTypesBecomeRgba8) {
    // The rgba field is the exact expected output, four bytes per pixel from the top row down; PNG
    // is lossless, so no tolerance is needed.
    struct Case {
        const char* name;
        PngImage image;
        Bytes rgba;
    };
    // Packed samples start at the high bits. The palette byte 0x40 is 01 followed by zeros, so the
    // pixels use entries 0 and 1; the 2-bit grey byte 0x30 holds 0 and 3, which expand to 0 and
    // 255. For 16-bit data the first byte of each pair survives, so 0x12 0x34 becomes 0x12.
    const Case cases[] = {
        {"16-bit RGBA keeps the high bytes",
         {2,
          1,
          16,
          PNG_COLOR_TYPE_RGB_ALPHA,
          false,
          {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0x00},
          {},
          {}},
         {0x12, 0x56, 0x9A, 0xFF, 0x00, 0x00, 0xFF, 0x80}},
        {"16-bit grey", {1, 1, 16, PNG_COLOR_TYPE_GRAY, false, {0xAB, 0xCD}, {}, {}}, {0xAB, 0xAB, 0xAB, 0xFF}},
        {"1-bit palette with transparency",
         {2, 1, 1, PNG_COLOR_TYPE_PALETTE, false, {0x40}, {{10, 20, 30}, {200, 100, 50}}, {255, 128}},
         {10, 20, 30, 255, 200, 100, 50, 128}},
        {"2-bit grey expands to 8 bits",
         {2, 1, 2, PNG_COLOR_TYPE_GRAY, false, {0x30}, {}, {}},
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"grey with alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {7, 9}, {}, {}}, {7, 7, 7, 9}},
        {"RGB", {1, 1, 8, PNG_COLOR_TYPE_RGB, false, {1, 2, 3}, {}, {}}, {1, 2, 3, 255}},
        {"interlaced RGB",
         {3, 2, 8, PNG_COLOR_TYPE_RGB, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {}, {}},
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
    };
    for (const Case& c : cases) {
        auto img = decode_png_rgba(write_png(c.image));
        // ASSERT leaves the test here on failure, because the lines below dereference the result.
        ASSERT_TRUE(img) << c.name << ": " << img.error();
        EXPECT_EQ(img->width, c.image.width) << c.name;
        EXPECT_EQ(img->height, c.image.height) << c.name;
        EXPECT_EQ(img->pixels, c.rgba) << c.name;
    }
}

// A PNG whose header claims another size (the header checksum fixed up so only the size is wrong).
Bytes png_claiming(std::uint32_t w, std::uint32_t h) {
    Bytes b = write_png({1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {1, 2, 3, 4}, {}, {}});
    for (int i = 0; i < 4; ++i) {
        // After the 8-byte signature and the chunk's length and type, the width sits at bytes 16
        // to 19 and the height at 20 to 23, both big-endian. A width of 4000 is written as 00 00
        // 0F A0.
        b[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
        b[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    // The checksum covers the 4 type bytes and the 13 header bytes, 17 in all from offset 12, and
    // is stored right after them at offset 29. Without this update a decoder could reject the
    // checksum before it looks at the size.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17));
    for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return b;
}

TEST(PngTexture, BrokenOrOversizedDataIsRefusedWithAReason) {
    Bytes noisy_rows(64 * 64 * 3);
    std::uint32_t seed = 1;
    // A fixed generator gives the same noise on each run; the first value is 0xC6. Noise hardly
    // compresses, so the file stays large and half of it ends well inside the pixel data.
    for (auto& v : noisy_rows) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    const Bytes full = write_png({64, 64, 8, PNG_COLOR_TYPE_RGB, false, noisy_rows, {}, {}});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // The reasons tell the checks apart. 16384 x 16384 x 4 bytes is 1 GiB, over the limit, while
    // 4000 x 4000 x 4 is 64,000,000 bytes, just under 64 MiB (67,108,864), so that case gets past
    // the limit and must fail on the little data present. The 20-byte cut falls between the width
    // and the height.
    const Case cases[] = {
        {"cut in the pixel data", Bytes(full.begin(), full.begin() + static_cast<long>(full.size() / 2)), "ends early"},
        {"cut in the header", Bytes(full.begin(), full.begin() + 20), "ends early"},
        {"16384 x 16384 claimed", png_claiming(16384, 16384), "64 MiB limit"},
        {"4000 x 4000 from a few bytes", png_claiming(4000, 4000), "too short"},
        {"wider than 16384", png_claiming(16385, 1), "IHDR"},
        {"not PNG", Bytes{1, 2, 3, 4, 5, 6, 7, 8}, "not PNG"},
    };
    for (const Case& c : cases) {
        auto img = decode_png_rgba(c.bytes);
        ASSERT_FALSE(img) << c.name;
        EXPECT_NE(img.error().find(c.reason), std::string::npos) << c.name << ": " << img.error();
    }
    // The uncut file decodes, so the two cut cases fail because of the cut and not because of the
    // image.
    EXPECT_TRUE(decode_png_rgba(full));
}

// ------------------------------------------------------------------ JPEG

Bytes solid(std::size_t pixels, const Bytes& sample) {
    Bytes b;
    // The sample holds one value per component, so the result has pixels * sample.size() bytes,
    // the layout write_jpeg expects.
    for (std::size_t i = 0; i < pixels; ++i) b.insert(b.end(), sample.begin(), sample.end());
    return b;
}

TEST(JpegTexture, GreyAndColourDecodeCmykIsSkipped) {
    auto grey = decode_jpeg_rgba(write_jpeg(8, 8, 1, JCS_GRAYSCALE, solid(64, {128})));
    ASSERT_TRUE(grey) << grey.error();
    ASSERT_EQ(grey->pixels.size(), 8u * 8 * 4);
    for (std::size_t i = 0; i < grey->pixels.size(); i += 4) {
        // JPEG is lossy, so the level may drift by 2. The three colour channels must still match
        // exactly, because they come from one grey sample.
        EXPECT_NEAR(grey->pixels[i], 128, 2);
        EXPECT_EQ(grey->pixels[i], grey->pixels[i + 1]);
        EXPECT_EQ(grey->pixels[i], grey->pixels[i + 2]);
        EXPECT_EQ(grey->pixels[i + 3], 255);
    }
    // 16 x 8 is 128 pixels. Unequal sides would expose swapped width and height. The colour limits
    // are loose because the values pass through colour conversion and quantisation.
    auto red = decode_jpeg_rgba(write_jpeg(16, 8, 3, JCS_RGB, solid(128, {250, 0, 0})));
    ASSERT_TRUE(red) << red.error();
    EXPECT_EQ(red->width, 16u);
    EXPECT_EQ(red->height, 8u);
    EXPECT_GT(red->pixels[0], 235);
    EXPECT_LT(red->pixels[1], 20);
    EXPECT_EQ(red->pixels[3], 255);

    // The file itself is a valid four-component JPEG, so the refusal must come from its colour
    // space and the message has to say so.
    auto cmyk = decode_jpeg_rgba(write_jpeg(8, 8, 4, JCS_CMYK, solid(64, {0, 255, 255, 0})));
    ASSERT_FALSE(cmyk);
    EXPECT_NE(cmyk.error().find("CMYK"), std::string::npos) << cmyk.error();
}

// A JPEG whose frame header claims another size.
Bytes jpeg_claiming(std::uint16_t w, std::uint16_t h) {
    Bytes b = write_jpeg(8, 8, 3, JCS_RGB, solid(64, {10, 20, 30}));
    // Looks for the baseline frame marker FF C0, starting after the two-byte start marker. The
    // bound i + 9 < size keeps the furthest write, b[i + 8], inside the buffer.
    for (std::size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            // Marker (2 bytes), length (2) and precision (1) come first, so the height is at +5
            // and the width at +7: height before width, unlike PNG. 4000 is stored as 0F A0. No
            // checksum needs updating here.
            b[i + 5] = static_cast<std::uint8_t>(h >> 8);
            b[i + 6] = static_cast<std::uint8_t>(h);
            b[i + 7] = static_cast<std::uint8_t>(w >> 8);
            b[i + 8] = static_cast<std::uint8_t>(w);
            // Stops at the first match, so later bytes that happen to look like the marker stay as
            // they are.
            break;
        }
    }
    return b;
}

TEST(JpegTexture, BrokenOrOversizedDataIsRefusedWithAReason) {
    Bytes noise(64 * 64 * 3);
    std::uint32_t seed = 7;
    // Noise keeps the compressed scan much longer than the headers, so a cut at two thirds of the
    // file lands in the scan.
    for (auto& v : noise) v = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    const Bytes full = write_jpeg(64, 64, 3, JCS_RGB, noise);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // The 40-byte cut ends inside the tables before the frame header, so no size is known yet. The
    // two large claims fall on either side of the 64 MiB limit, as in the PNG test. The last case
    // starts with the end marker FF D9 where a JPEG needs the start marker FF D8.
    const Case cases[] = {
        {"cut in the scan", Bytes(full.begin(), full.begin() + static_cast<long>(full.size() * 2 / 3)), "ends early"},
        {"cut in the header", Bytes(full.begin(), full.begin() + 40), "JPEG"},
        {"16384 x 16384 claimed", jpeg_claiming(16384, 16384), "64 MiB limit"},
        {"4000 x 4000 from a few bytes", jpeg_claiming(4000, 4000), "too short"},
        {"no size", jpeg_claiming(0, 8), "JPEG"},
        {"not JPEG", Bytes{0xFF, 0xD9, 0, 0}, "not JPEG"},
    };
    for (const Case& c : cases) {
        auto img = decode_jpeg_rgba(c.bytes);
        ASSERT_FALSE(img) << c.name;
        EXPECT_NE(img.error().find(c.reason), std::string::npos) << c.name << ": " << img.error();
    }
    EXPECT_TRUE(decode_jpeg_rgba(full));
}

// ------------------------------------------------------------------ STEP binary, pixel textures

TEST(StepBinary, PrefixDigitHexPairsAndStops) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    // The first digit is a prefix and gives no byte, so "0F" has just one digit left and no pair.
    // Surrounding spaces, quotes and lower-case digits are accepted. A bad pair ends the reading
    // but keeps what came before it: 0FFZZ11 gives FF, and the valid 11 after ZZ is not used.
    const Case cases[] = {
        {"\"0ABC\"", {0xAB}},  // the unpaired C is ignored
        {"  \"0FF00a1\" ", {0xFF, 0x00, 0xA1}},
        {"0G1", {}},          // first pair not hex
        {"0FFZZ11", {0xFF}},  // stops at the first bad pair
        {"0F", {}},           // too short
        {"\"\"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_step_binary(c.text), c.bytes) << c.text;
}

TEST(PixelTexture, ComponentsSizesAndPixelCount) {
    struct Case {
        const char* name;
        std::string args;  // Width, Height, ColorComponents, Pixel
        Bytes rgba;
        const char* reason;  // empty when the texture decodes
    };
    // Real sizes lose their fraction, so 1.9 counts as 1 and one pixel is enough. Surplus bytes
    // are dropped: 0804011 holds 80, 40 and 11, and grey with alpha uses the first two. The 16384
    // x 16384 case supplies a single pixel yet expects the limit message, which pins that the size
    // check comes before the pixel count.
    const Case cases[] = {
        {"2x1 RGB", "2,1,3,(\"0FF0000\",\"000FF00\")", {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF}, ""},
        {"grey", "1,1,1,(\"080\")", {0x80, 0x80, 0x80, 0xFF}, ""},
        {"grey alpha, extra bytes ignored", "1,1,2,(\"0804011\")", {0x80, 0x80, 0x80, 0x40}, ""},
        {"RGBA, Real size", "1.9,1.,4,(\"001020304\")", {1, 2, 3, 4}, ""},
        {"one pixel short", "2,1,3,(\"0FF0000\")", {}, "1 pixels for a 2x1 image"},
        {"pixel with too few bytes", "1,1,3,(\"0FF00\")", {}, "fewer than 3 bytes"},
        {"pixel not binary", "1,1,3,(5)", {}, "not a binary value"},
        {"huge claim", "16384,16384,4,(\"000000000\")", {}, "64 MiB limit"},
        {"side over the limit", "16385,1,3,(\"0000000\")", {}, "outside 1 to 16384"},
        {"five components", "1,1,5,(\"00000000000\")", {}, "ColorComponents 5"},
        {"size not a number", "'a',1,3,(\"0000000\")", {}, "not a number"},
    };
    for (const Case& c : cases) {
        // The size, component count and pixel list follow five leading attributes, so each case
        // supplies just the part under test.
        StepFixture f("#1=IFCPIXELTEXTURE(.T.,.T.,$,$,$," + c.args + ");");
        auto img = decode_pixel_texture(f.entity(1));
        // An empty reason marks a case that must decode; the other cases must fail with a message
        // that contains the reason.
        if (*c.reason == '\0') {
            ASSERT_TRUE(img) << c.name << ": " << img.error();
            EXPECT_EQ(img->pixels, c.rgba) << c.name;
        } else {
            ASSERT_FALSE(img) << c.name;
            EXPECT_NE(img.error().find(c.reason), std::string::npos) << c.name << ": " << img.error();
        }
    }
}

// ------------------------------------------------------------------ the texture-map table

// A face set #10 over three points, its texture map #30 with texture #20 and coordinates #31.
std::string textured_triangle(const std::string& texture, const std::string& map_tail = "#31,((1,2,3))",
                              const std::string& coords = "((0.,0.),(1.,0.),(0.,1.))") {
    // The defaults give one valid triangle. The map tail holds both the coordinate reference and
    // the index list, so a caller can break either one without touching the rest.
    return "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)),$);\n"
           "#10=IFCTRIANGULATEDFACESET(#1,$,.F.,((1,2,3)),$);\n"
           "#20=" +
           texture +
           ";\n"
           "#31=IFCTEXTUREVERTEXLIST(" +
           coords +
           ");\n"
           "#30=IFCINDEXEDTRIANGLETEXTUREMAP((#20),#10," +
           map_tail + ");\n";
}

// One red pixel followed by one green pixel.
const char* kPixel2x1 = "IFCPIXELTEXTURE(.T.,.T.,$,$,$,2,1,3,(\"0FF0000\",\"000FF00\"))";

TEST(TextureMaps, RecordsAreReadOrSkippedWhole) {
    const std::string png = step_hex(write_png({1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {9, 8, 7, 6}, {}, {}}));
    struct Case {
        const char* name;
        std::string records;
        bool kept;
    };
    // The blob codes sit at the edge of the 8-byte PNG signature: after the prefix digit the first
    // has 14 hex digits (7 bytes) and the second 16 (8 bytes) that match no known format. With two
    // textures listed, the first one decides, so an image file in front drops the map although a
    // usable pixel texture follows.
    const Case cases[] = {
        {"pixel texture", textured_triangle(kPixel2x1), true},
        {"blob PNG", textured_triangle("IFCBLOBTEXTURE(.T.,.T.,$,$,$,'PNG',\"" + png + "\")"), true},
        {"raster code of 7 bytes", textured_triangle("IFCBLOBTEXTURE(.T.,.T.,$,$,$,'PNG',\"000112233445566\")"), false},
        {"raster code neither PNG nor JPEG",
         textured_triangle("IFCBLOBTEXTURE(.T.,.T.,$,$,$,'PNG',\"00011223344556677\")"), false},
        {"image file texture first, blob second",
         "#21=IFCIMAGETEXTURE(.T.,.T.,$,$,$,'tex.png');\n" +
             [&] {
                 std::string s = textured_triangle(kPixel2x1);
                 // The six characters replaced are "((#20)", which occur in the map record and not
                 // in the texture's own record.
                 return s.replace(s.find("((#20)"), 6, "((#21,#20)");
             }(),
         false},
        {"index entry of two numbers", textured_triangle(kPixel2x1, "#31,((1,2))"), false},
        {"index list unset", textured_triangle(kPixel2x1, "#31,$"), false},
        {"typed index refused", textured_triangle(kPixel2x1, "#31,((IFCINTEGER(1),2,3))"), false},
        {"coordinates not a vertex list reference", textured_triangle(kPixel2x1, "$,((1,2,3))"), false},
        {"coordinate pair of one number", textured_triangle(kPixel2x1, "#31,((1,2,3))", "((0.),(1.,0.))"), false},
        {"no coordinates", textured_triangle(kPixel2x1, "#31,((1,2,3))", "()"), false},
        {"missing texture",
         textured_triangle(kPixel2x1).replace(0, 0, "") +
             "#40=IFCINDEXEDTRIANGLETEXTUREMAP((#99),#11,#31,((1,2,3)));\n",
         true},
    };
    for (const Case& c : cases) {
        StepFixture f(c.records);
        const TextureMaps maps = collect_texture_maps(f.decoder().content(), f.decoder());
        // A rejected record leaves no entry at all, not one with empty fields.
        EXPECT_EQ(maps.count(10), c.kept ? 1u : 0u) << c.name;
        // Face set 11 is named by the map with the missing texture. That map must be left out,
        // while the good map for face set 10 in the same file stays.
        EXPECT_EQ(maps.count(11), 0u) << c.name;
    }
}

TEST(TextureMaps, FieldsRepeatFlagsAndFirstMapWins) {
    // One record covers several readings: .F. turns repeat off and an unset flag means on, the
    // index 3.9 is cut to 3, and a coordinate may be a typed value or an integer. The second map,
    // #33, names the same face set with a 1x1 image, so a width of 2 below shows that the first
    // map was kept.
    StepFixture f(textured_triangle("IFCPIXELTEXTURE(.F.,$,$,$,$,2,1,3,(\"0FF0000\",\"000FF00\"))",
                                    "#31,((1,2,3),(3.9,2,1))", "((0.,IFCPARAMETERVALUE(0.5)),(1,0.),(0.,1.))") +
                  "#32=IFCPIXELTEXTURE(.T.,.T.,$,$,$,1,1,3,(\"0010203\"));\n"
                  "#33=IFCINDEXEDTRIANGLETEXTUREMAP((#32),#10,#31,((1,1,1)));\n");
    const TextureMaps maps = collect_texture_maps(f.decoder().content(), f.decoder());
    ASSERT_EQ(maps.size(), 1u);
    const TextureMap& t = maps.at(10);
    EXPECT_EQ(t.pixels, (Bytes{0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF}));
    EXPECT_EQ(t.width, 2u);
    EXPECT_EQ(t.height, 1u);
    EXPECT_FALSE(t.repeat_s);
    EXPECT_TRUE(t.repeat_t);
    EXPECT_EQ(t.tex_coords, (std::vector<std::array<float, 2>>{{0, 0.5f}, {1, 0}, {0, 1}}));
    EXPECT_EQ(t.tex_coord_index, (std::vector<std::array<std::uint32_t, 3>>{{1, 2, 3}, {3, 2, 1}}));
    // The image view must carry the same pixels and repeat flags as the table entry.
    const TextureImage img = t.image();
    EXPECT_EQ(img.pixels, t.pixels);
    EXPECT_FALSE(img.repeat_s);
}

TEST(TextureMaps, FileWithoutTextureMapsDecodesNothing) {
    StepFixture f("#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.)),$);\n#20=" + std::string(kPixel2x1) + ";\n");
    EXPECT_TRUE(collect_texture_maps(f.decoder().content(), f.decoder()).empty());
    // An empty cache shows that the search for the record name ended the work before any entity
    // was decoded, even though a valid texture is present.
    EXPECT_EQ(f.decoder().entity_cache_size(), 0u);
    // The name in lower case is not a texture-map record.
    StepFixture lower(textured_triangle(kPixel2x1) + "#40=ifcindexedtriangletexturemap((#20),#11,#31,((1,2,3)));\n");
    const TextureMaps maps = collect_texture_maps(lower.decoder().content(), lower.decoder());
    // The one entry belongs to face set 10; had the lower-case record been read, face set 11 would
    // have added a second.
    EXPECT_EQ(maps.size(), 1u);
}

// A mapped file is searched in windows of 16 MiB whose pages are given back: a name across a
// window's end, or at the file's end, is still found.
TEST(TextureMaps, NameIsFoundInAMappedFileWhereverItSits) {
    constexpr std::string_view name = "IFCINDEXEDTRIANGLETEXTUREMAP";
    constexpr std::size_t window = std::size_t{16} << 20;
    // Two full windows and 100 bytes more, so the search has to cross two window ends and finish
    // in a short one.
    const std::string filler(2 * window + 100, 'x');
    const auto path = std::filesystem::temp_directory_path() / "brisel_texture_name_search.ifc";
    // The name has 28 characters. At window - 10 it is split 10 and 18, and at window - 27 just
    // its last character lies in the next window. The last offset equals the file size and stands
    // for a file without the name.
    for (const std::size_t at :
         {std::size_t{0}, window - 10, window - name.size() + 1, filler.size() - name.size(), filler.size()}) {
        std::string text = filler;
        // At an offset equal to the size, replace would append the name, so the test is needed to
        // keep that case free of it.
        if (at < text.size()) text.replace(at, name.size(), name);
        {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), out), text.size());
            // Closing flushes the buffered bytes, so it has to come before the file is mapped.
            std::fclose(out);
        }
        auto file = core::MappedFile::open(path.string());
        ASSERT_TRUE(file);
        EXPECT_EQ(contains_texture_map(file->bytes(), file->pages()), at < text.size()) << at;
        // Pages given back during the search must read the same again afterwards.
        EXPECT_EQ(file->bytes(), text) << at;
    }
    std::filesystem::remove(path);
}

// ------------------------------------------------------------------ textured face sets

TEST(TexturedFaceSet, UvsFollowCornersAndFlippedWinding) {
    StepFixture f(textured_triangle(kPixel2x1, "#31,((1,2,3))", "((0.,0.),(1.,0.),(0.,0.25))"));
    const TextureMaps maps = collect_texture_maps(f.decoder().content(), f.decoder());
    ASSERT_EQ(maps.count(10), 1u);
    auto m = process_textured_face_set(f.entity(10), f.decoder(), maps.at(10));
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->flat_mesh.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    // The v coordinate is flipped to 1 - v: (0, 0) becomes (0, 1) and (0, 0.25) becomes (0, 0.75).
    // The value 0.25 makes a missing flip or swapped axes visible.
    EXPECT_EQ(m->uvs, (std::vector<float>{0, 1, 1, 1, 0, 0.75f}));

    // An inward tetrahedron is turned outward; each texture triple (a, b, c) is used as (a, c, b),
    // so every point keeps its own coordinate.
    StepFixture tet(
        "#1=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(0.,0.,1.)),$);\n"
        "#10=IFCTRIANGULATEDFACESET(#1,$,$,((1,2,3),(1,4,2),(1,3,4),(2,4,3)),$);\n"
        "#20=" +
        std::string(kPixel2x1) +
        ";\n"
        "#31=IFCTEXTUREVERTEXLIST(((0.,0.),(1.,0.),(0.,1.),(1.,1.)));\n"
        "#30=IFCINDEXEDTRIANGLETEXTUREMAP((#20),#10,#31,((1,2,3),(1,4,2),(1,3,4),(2,4,3)));\n");
    const TextureMaps tm = collect_texture_maps(tet.decoder().content(), tet.decoder());
    auto t = process_textured_face_set(tet.entity(10), tet.decoder(), tm.at(10));
    ASSERT_TRUE(t);
    // Index 4 is the y of the second vertex. Point 3 is (0, 1, 0) and gives 1, while the unturned
    // order would have point 2 there and give 0.
    EXPECT_EQ(t->flat_mesh.positions[3 * 1 + 1], 1.0f);                // the first triangle now runs 1, 3, 2
    const float uv_of_point[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};  // (u, 1 - v)
    ASSERT_EQ(t->uvs.size(), 24u);
    for (std::size_t v = 0; v < 12; ++v) {
        const float* p = &t->flat_mesh.positions[3 * v];
        // Each point other than the origin has a single coordinate equal to 1, so the position
        // alone tells which point a vertex came from, whatever order the triangles are in.
        const int point = p[0] == 1 ? 1 : p[1] == 1 ? 2 : p[2] == 1 ? 3 : 0;
        EXPECT_EQ(t->uvs[2 * v], uv_of_point[point][0]) << v;
        EXPECT_EQ(t->uvs[2 * v + 1], uv_of_point[point][1]) << v;
    }

    StepFixture broken(textured_triangle(kPixel2x1) + "#11=IFCTRIANGULATEDFACESET(#1,$,.F.);\n");
    // The texture entry is borrowed from the first fixture and is valid, so the error has to come
    // from the face set, which has no index list.
    auto e = process_textured_face_set(broken.entity(11), broken.decoder(), maps.at(10));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().to_string(), "TriangulatedFaceSet missing CoordIndex");
}

TEST(TexturedFaceSet, RepresentationMapCarriesCoordinatesAndImage) {
    // The representation lists a face set with a texture map (#10) and one without (#12). The
    // second lies at z = 5, so its part can be recognised by height.
    const std::string rep =
        "#50=IFCSHAPEREPRESENTATION($,'Body','Tessellation',(#10,#12));\n"
        "#51=IFCREPRESENTATIONMAP($,#50);\n"
        "#2=IFCCARTESIANPOINTLIST3D(((0.,0.,5.),(1.,0.,5.),(0.,1.,5.)),$);\n"
        "#12=IFCTRIANGULATEDFACESET(#2,$,.F.,((1,2,3)),$);\n";
    StepFixture f(textured_triangle("IFCPIXELTEXTURE(.T.,.F.,$,$,$,2,1,3,(\"0FF0000\",\"000FF00\"))") + rep);
    const TextureMaps maps = collect_texture_maps(f.decoder().content(), f.decoder());
    // The scale turns a length of 1 into 0.001 and the height 5 into 0.005. Texture coordinates
    // have no unit and must stay unscaled.
    GeometryRouter router = GeometryRouter::with_unit_scale(0.001);
    auto parts = process_representation_map(router, f.entity(51), f.decoder(), maps);
    ASSERT_TRUE(parts) << parts.error().to_string();
    ASSERT_EQ(parts->size(), 2u);
    const SourcePart& textured = (*parts)[0];
    ASSERT_TRUE(textured.image);
    EXPECT_EQ(textured.image->width, 2u);
    EXPECT_FALSE(textured.image->repeat_t);
    // Flipped in v as for a single face set: (0, 0), (1, 0), (0, 1) become (0, 1), (1, 1), (0, 0).
    EXPECT_EQ(textured.tex_coords, (std::vector<float>{0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(textured.mesh.positions, (std::vector<float>{0, 0, 0, 0.001f, 0, 0, 0, 0.001f, 0}));
    // The untextured item comes last, without coordinates or image.
    EXPECT_FALSE((*parts)[1].image);
    EXPECT_TRUE((*parts)[1].tex_coords.empty());
    EXPECT_FLOAT_EQ((*parts)[1].mesh.positions[2], 0.005f);

    // Without the table the same map has one untextured part.
    auto plain = process_representation_map(router, f.entity(51), f.decoder(), {});
    ASSERT_TRUE(plain);
    // With no entry for #10 both face sets end up in the same part, so textures are what split the
    // representation.
    ASSERT_EQ(plain->size(), 1u);
    EXPECT_FALSE((*plain)[0].image);
}

// Every texture map of the shared samples is read without crashing, and every face set it maps
// meshes with coordinates for each vertex.
TEST(TextureSamples, TexturedFaceSetsDecode) {
    namespace fs = std::filesystem;
    const fs::path dir(BRISEL_IFC_SAMPLES_DIR);
    // The samples are optional; without the folder the test is reported as skipped, not failed.
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no samples folder at " << dir;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        auto file = core::MappedFile::open(entry.path().string());
        ASSERT_TRUE(file) << entry.path();
        core::EntityDecoder dec(file->bytes());
        const TextureMaps maps = collect_texture_maps(file->bytes(), dec);
        for (const auto& [id, texture] : maps) {
            EXPECT_EQ(texture.pixels.size(), std::size_t{texture.width} * texture.height * 4) << entry.path();
            auto item = dec.decode_by_id(id);
            // A map may name an item that cannot be decoded or is of another type; such entries
            // are passed over, since the mesher called below is for triangulated face sets.
            if (!item || item->ifc_type != core::IfcType::IfcTriangulatedFaceSet) continue;
            auto m = process_textured_face_set(*item, dec, texture);
            ASSERT_TRUE(m) << entry.path() << " #" << id << ": " << m.error().to_string();
            // Two texture values and three position values per vertex, compared by
            // cross-multiplying to avoid division: 3 vertices give 6 * 3 = 9 * 2.
            EXPECT_EQ(m->uvs.size() * 3, m->flat_mesh.positions.size() * 2) << entry.path() << " #" << id;
        }
    }
}

}  // namespace
}  // namespace brisel::geometry
