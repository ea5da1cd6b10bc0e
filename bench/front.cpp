// Times the front phases of a run on one file, each by the serial road and by the chunked one in
// the same process, and prints them as JSON with their ratios, next to a plain memchr pass over
// the same bytes: the entity index, the scan prepass (index, lists and style index) and the style
// index alone.
//
//   bench_front [--threads N] [--repeat R] FILE
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "bench/bench_timing.h"
#include "core/parser/chunked_scan.h"
#include "core/parser/entity_index.h"
#include "core/util/mapped_file.h"
#include "processing/processor/scan_prepass.h"

using namespace brisel;

namespace {

// The ratios printed later do not depend on the unit, but every time printed by this program
// passes through here and is in milliseconds.
template <class F>
double best_ms(int repeat, F&& f) {
    return 1000.0 * bench::best_seconds(repeat, std::forward<F>(f));
}

}  // namespace

int main(int argc, char** argv) {
    // Zero threads means that no limit is set.
    int threads = 0, repeat = 3;
    const char* path = nullptr;
    // The i + 1 < argc test keeps argv[++i] inside the array, and the increment stops an option's
    // value from being taken as the file. With several plain arguments the last one wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else path = argv[i];
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: bench_front [--threads N] [--repeat R] FILE\n");
        return 2;
    }
    // A global_control acts only while it exists. The optional lets it be created on demand yet
    // live until main returns, so the limit holds for every phase below.
    std::optional<tbb::global_control> limit;
    if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    auto file = core::MappedFile::open(path);
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().to_string().c_str());
        return 1;
    }
    const std::string_view bytes = file->bytes();
    // At least two chunks, so that the chunked road really splits the input even when
    // chunk_count_for would ask for fewer on a small file.
    const std::uint64_t chunks = std::max<std::uint64_t>(core::chunk_count_for(bytes.size()), 2);

    nlohmann::ordered_json out;
    out["file"] = path;
    out["bytes"] = bytes.size();
    out["threads"] = tbb::this_task_arena::max_concurrency();
    out["chunks"] = chunks;
    std::size_t semicolons = 0;
    out["memchr_ms"] = best_ms(repeat, [&] {
        // Reset in each run, so the printed count is that of a single pass whatever the repeat
        // count.
        semicolons = 0;
        for (const char *p = bytes.data(), *end = bytes.data() + bytes.size();
             (p = static_cast<const char*>(std::memchr(p, ';', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
            ++semicolons;
    });
    out["semicolons"] = semicolons;

    std::size_t records = 0;
    // One chunk is the serial road. The returned index is dropped inside the lambda, here and in
    // the chunked run, so releasing it is part of both times.
    const double index_serial = best_ms(repeat,
                                        [&] { records = core::build_entity_index_in_chunks(bytes, 1)->size(); });
    const double index_chunked = best_ms(repeat, [&] { core::build_entity_index_in_chunks(bytes, chunks); });
    out["records"] = records;
    // Speedup is serial over chunked: 90 ms against 30 ms gives 3, and a value below 1 means that
    // chunking was slower.
    out["index"] = {
        {"serial_ms", index_serial}, {"chunked_ms", index_chunked}, {"speedup", index_serial / index_chunked}};

    processing::ProcessingOptions options;  // as the streaming command runs
    options.extract_properties = true;
    options.collect_layers = true;
    // A new decoder for each call keeps one run from profiting from what another has indexed or
    // cached. The decoder is gone when the call returns; the mapped bytes outlive the result.
    const auto prepass = [&](std::uint64_t n) {
        core::EntityDecoder decoder(bytes);
        return processing::scan_prepass_in_chunks(bytes, options, decoder, false, n);
    };
    std::size_t elements = 0;
    const double prepass_serial = best_ms(repeat, [&] { elements = prepass(1).entities.size(); });
    const double prepass_chunked = best_ms(repeat, [&] { prepass(chunks); });
    out["geometry_entities"] = elements;
    out["scan_prepass"] = {
        {"serial_ms", prepass_serial}, {"chunked_ms", prepass_chunked}, {"speedup", prepass_serial / prepass_chunked}};

    core::EntityDecoder decoder(bytes);
    // The scan and the index are made once, outside the timed runs, so the figures below cover
    // only the style index and the construction of a decoder over the shared index.
    const processing::ScanOutput scan = prepass(chunks);
    const auto index = core::build_entity_index_in_chunks(bytes, chunks);
    const double styles_serial = best_ms(repeat, [&] {
        core::EntityDecoder d(bytes, index);
        processing::build_style_index_with(scan.relations, d, true, false, 1);
    });
    // The two roads differ only in the last argument, 1 for serial and 0 for chunked. Unlike the
    // phases above, this one is not given the chunk count printed as "chunks".
    const double styles_chunked = best_ms(repeat, [&] {
        core::EntityDecoder d(bytes, index);
        processing::build_style_index_with(scan.relations, d, true, false, 0);
    });
    out["style_index"] = {
        {"serial_ms", styles_serial}, {"chunked_ms", styles_chunked}, {"speedup", styles_serial / styles_chunked}};
    std::printf("%s\n", out.dump(2).c_str());
    return 0;
}
