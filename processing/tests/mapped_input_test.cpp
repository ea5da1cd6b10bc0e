// Runs over a mapped file that give its resident pages back as they go.
#include <gtest/gtest.h>

#include <string>

#include "core/parser/entity_index.h"
#include "core/util/mapped_file.h"
#include "processing/georeferencing.h"
#include "processing/processor/check_sink.h"
#include "processing/processor/pipeline.h"

namespace brisel::processing {
namespace {

struct Outcome {
    std::uint64_t digest = 0, meshes = 0, triangles = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome run(std::string_view bytes, core::MappedPages pages) {
    ProcessingOptions options;
    options.batch_min = 1;  // a chunk per element: pages are given back between every two
    options.batch_max = 3;
    options.collect_layers = true;
    options.input_pages = pages;
    CheckingSink sink;
    const ProcessingResult r = process_geometry(bytes.data(), bytes.size(), options, sink);
    return {sink.digest(), r.mesh_count, r.triangle_count};
}

TEST(MappedInput, GivingPagesBackKeepsEveryByteOfTheRun) {
    auto file = core::MappedFile::open(std::string(BRISEL_SOURCE_DIR) + "/samples/small-house.ifc");
    ASSERT_TRUE(file);
    const std::string_view bytes = file->bytes();
    const Outcome plain = run(bytes, {});
    ASSERT_GT(plain.meshes, 0u);
    EXPECT_EQ(run(bytes, file->pages()), plain);

    // Bytes on the heap with the pages of another copy: the heap is never given back.
    const std::string copy(bytes);
    EXPECT_EQ(run(copy, file->pages()), plain);
    EXPECT_EQ(copy, bytes);
}

TEST(MappedInput, GeoreferencingWalkGivingPagesBackReadsTheSame) {
    auto file = core::MappedFile::open(std::string(BRISEL_SOURCE_DIR) + "/samples/small-house.ifc");
    ASSERT_TRUE(file);
    const std::string_view bytes = file->bytes();
    const auto index = core::build_entity_index(bytes);
    const auto plain = extract_georeferencing(bytes, index);
    ASSERT_TRUE(plain);
    const auto paged = extract_georeferencing(bytes, index, file->pages());
    ASSERT_TRUE(paged);
    EXPECT_EQ(serialize_georeference(*paged).dump(), serialize_georeference(*plain).dump());
}

}  // namespace
}  // namespace brisel::processing
