// Every record of every shared sample file (and the bundled sample) decodes. Skips when the
// samples folder is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "core/util/mapped_file.h"

using namespace brisel::core;
namespace fs = std::filesystem;

TEST(DecodeSamples, EveryRecordDecodes) {
    std::vector<fs::path> files;
    const fs::path dir = BRISEL_IFC_SAMPLES_DIR;
    // The folder is tested first because directory_iterator throws on a path that does not exist.
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".ifc") files.push_back(e.path());
    // The skip is decided before the bundled sample is added, so with no shared files the bundled
    // one is not decoded either.
    if (files.empty()) GTEST_SKIP() << "no sample files in " << dir;
    files.push_back(fs::path(BRISEL_SOURCE_DIR) / "samples" / "small-house.ifc");
    for (const fs::path& path : files) {
        auto file = MappedFile::open(path.string());
        ASSERT_TRUE(file) << path;
        const std::string_view content = file->bytes();
        EntityDecoder dec(content);
        EntityScanner scanner(content);
        std::uint64_t records = 0;
        while (auto e = scanner.next_entity()) {
            ++records;
            // The scanner finds the span and the decoder parses it independently, so the ids they
            // report can be compared.
            auto r = dec.decode_at_uncached(e->start, e->end);
            ASSERT_TRUE(r) << path.filename() << " #" << e->id << ": " << r.error().to_string();
            EXPECT_EQ(r->id, e->id);
        }
        // Without this check, a scanner that found nothing would let the file pass with no record
        // decoded.
        EXPECT_GT(records, 0u) << path;
    }
}
