#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/parser/chunked_scan.h"
#include "core/util/mapped_file.h"

namespace brisel::core {
namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Resident kB of the mapping that starts at `base`, from /proc/self/smaps; -1 when not found.
long mapping_rss_kb(const void* base) {
    std::FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f) return -1;
    char line[512];
    bool in_it = false;
    long rss = -1;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
            in_it = from == reinterpret_cast<unsigned long>(base);
            continue;
        }
        long kb = 0;
        if (in_it && std::sscanf(line, "Rss: %ld kB", &kb) == 1) {
            rss = kb;
            break;
        }
    }
    std::fclose(f);
    return rss;
}

// Reads a byte of every page.
void touch(std::string_view bytes) {
    volatile unsigned char sink = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 512) sink = sink + static_cast<unsigned char>(bytes[i]);
}

class MappedPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("brisel_mapped_pages_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    MappedFile mapped(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        { std::ofstream(path, std::ios::binary) << text; }
        auto file = MappedFile::open(path.string());
        EXPECT_TRUE(file);
        return file ? std::move(*file) : MappedFile();
    }
    // Bytes that differ from page to page.
    static std::string varied(std::size_t size) {
        std::string text(size, '\0');
        std::uint32_t x = 12345;
        for (char& c : text) c = static_cast<char>('A' + ((x = x * 1664525u + 1013904223u) >> 27));
        return text;
    }

    std::filesystem::path dir_;
};

TEST_F(MappedPagesTest, DroppedPagesReadTheSameBytesAgain) {
    const std::string text = varied(64 * kPage + 123);  // the last page only partly in the file
    MappedFile file = mapped("varied.bin", text);
    const std::string_view bytes = file.bytes();
    ASSERT_EQ(bytes, text);
    const MappedPages pages = file.pages();
    EXPECT_TRUE(pages.maps(bytes));
    touch(bytes);
    ASSERT_GT(mapping_rss_kb(bytes.data()), 0);

    // Ragged ranges, the tail page and the whole mapping, each followed by a full comparison.
    for (const auto& [at, n] : {std::pair<std::size_t, std::size_t>{1, 3 * kPage},
                                {5 * kPage, 7 * kPage + 11},
                                {text.size() - 200, 200},
                                {0, text.size()}}) {
        pages.release(bytes.substr(at, n));
        EXPECT_EQ(bytes, text) << at << "+" << n;
    }
    pages.release_all();
    EXPECT_EQ(mapping_rss_kb(bytes.data()), 0);
    EXPECT_EQ(bytes, text);
    EXPECT_GT(mapping_rss_kb(bytes.data()), 0);
}

TEST_F(MappedPagesTest, MemoryOutsideTheMappingIsLeftAlone) {
    const std::string text = varied(8 * kPage);
    MappedFile file = mapped("outside.bin", text);
    const MappedPages pages = file.pages();
    // Page-aligned heap pages: dropping them would read back as zeros.
    const std::size_t heap_size = 8 * kPage;
    std::unique_ptr<char, decltype(&std::free)> heap(static_cast<char*>(std::aligned_alloc(kPage, heap_size)),
                                                     &std::free);
    ASSERT_TRUE(heap);
    std::memset(heap.get(), 'h', heap_size);
    const std::string_view heap_bytes(heap.get(), heap_size);
    pages.release(heap_bytes);
    pages.release(heap_bytes.substr(kPage, 3 * kPage));
    EXPECT_EQ(heap_bytes, std::string(heap_size, 'h'));

    const std::string_view bytes = file.bytes();
    EXPECT_FALSE(pages.maps(heap_bytes));
    EXPECT_TRUE(pages.maps(bytes.substr(kPage, 10)));
    EXPECT_TRUE(pages.maps(bytes.substr(bytes.size())));
    EXPECT_FALSE(MappedPages().maps(bytes));
    EXPECT_FALSE(MappedFile().pages().maps(bytes));

    // Pages that are not those of the bytes: a release through them does nothing.
    touch(bytes);
    const long resident = mapping_rss_kb(bytes.data());
    ASSERT_GT(resident, 0);
    MappedPages().release(bytes);
    mapped("empty.bin", "").pages().release_all();
    EXPECT_EQ(mapping_rss_kb(bytes.data()), resident);
}

// Records of about 60 bytes, enough for several release steps of every scanner.
std::string many_records(std::size_t bytes) {
    std::string text = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
    for (std::uint32_t id = 1; text.size() < bytes; ++id)
        text += "#" + std::to_string(id) + "=IFCCARTESIANPOINT((" + std::to_string(id % 977) + ".,2.5,'a;b'));\n";
    return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

struct Starts {
    std::vector<std::uint64_t> starts;
    void record(const ScannedEntity& e) { starts.push_back(e.start); }
    void drop_front(std::size_t count, std::uint64_t) {
        starts.erase(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(count));
    }
};

TEST_F(MappedPagesTest, ScanGivesBackWhatItPassedAndFindsTheSameRecords) {
    const std::string text = many_records(std::size_t{13} << 20);
    MappedFile file = mapped("records.ifc", text);
    const std::string_view bytes = file.bytes();
    auto flat = [](const auto& scan) {
        std::vector<std::uint64_t> all;
        for (const auto& part : scan.parts) all.insert(all.end(), part.starts.begin(), part.starts.end());
        return all;
    };
    const auto reference = flat(scan_in_chunks(text, 1, [] { return Starts{}; }));
    ASSERT_GT(reference.size(), 100000u);
    for (const std::uint64_t chunks : {1, 2, 7}) {
        touch(bytes);
        const auto scan = scan_in_chunks(
            bytes, chunks, [] { return Starts{}; }, file.pages());
        EXPECT_EQ(flat(scan), reference) << chunks;
        // What is left resident is the header and a page or so at each scanner's seams.
        EXPECT_LT(mapping_rss_kb(bytes.data()), 256) << chunks;
    }
}

TEST_F(MappedPagesTest, CapGivesTheMappingBackPastItsBudget) {
    const std::string text = varied(std::size_t{16} << 20);
    MappedFile file = mapped("capped.bin", text);
    const std::string_view bytes = file.bytes();
    // The cap's thread looks every few milliseconds; reading on until it has acted.
    const auto read_until_released = [&](const ResidentPageCap& cap) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (cap.releases() == 0 && std::chrono::steady_clock::now() < give_up) {
            touch(bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_GT(cap.releases(), 0u);
        EXPECT_EQ(bytes, text);
    };
    {
        const ResidentPageCap cap(file.pages(), std::size_t{1} << 20);
        read_until_released(cap);
    }

    // A budget above the mapping's size leaves it resident; one lowered below what is resident
    // takes effect on the running cap.
    ResidentPageCap loose(file.pages(), std::size_t{64} << 20);
    touch(bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(loose.releases(), 0u);
    loose.set_budget(std::size_t{1} << 20);
    read_until_released(loose);

    const ResidentPageCap idle(MappedPages(), 1);
    touch(bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(idle.releases(), 0u);
}

}  // namespace
}  // namespace brisel::core
