// libFuzzer target: the GLB export over a whole file. The first input byte picks the options
// (quantized positions, lighting, extras, a hidden element); the rest is the source file. An
// export either fails with a reason or gives a container whose header, chunk lengths and
// alignment agree with its bytes.
//
// Run from the fuzz build, seeded with the hand-written files in fuzz/corpus/glb_export:
//   fuzz_glb_export -dict=geometry/fuzz/ifc_records.dict -timeout=20 NEW_CORPUS_DIR export/fuzz/corpus/glb_export
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "export/gltf/glb_export.h"

namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);  // little-endian host, as the container is
    return v;
}

// The pool's workers keep per-thread mesh scratch. At exit the pool is told to stop but not waited
// for, so the leak check could meet a worker between its last task and its thread-exit
// destructors and report that scratch. Waiting for the workers first leaves nothing to find.
tbb::task_scheduler_handle pool_handle;

void wait_for_pool_workers() {
    if (!tbb::finalize(pool_handle, std::nothrow)) std::fputs("fuzz_glb_export: the pool did not stop\n", stderr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pool_handle = tbb::task_scheduler_handle(tbb::attach{});
    std::atexit(wait_for_pool_workers);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brisel;
    // Bounded input keeps each run quick; what matters is the shape of the records.
    if (size < 1 || size > 65536) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
    exporter::GlbExportOptions options;
    options.quantize = flags & 1;
    options.lit = flags & 2;
    options.emissive = flags & 4;
    options.include_extras = !(flags & 8);
    if (flags & 16) options.hidden_ids.push_back(flags >> 5);

    const exporter::GlbPlan plan = exporter::plan_glb(source, options);
    const auto r = exporter::export_glb(source, options);
    if (!r) {
        if (r.error().to_string().empty()) std::abort();
        return 0;
    }
    const std::vector<std::uint8_t>& b = r->bytes;
    if (b.size() < 20 || b.size() % 4 != 0) std::abort();
    if (std::memcmp(b.data(), "glTF", 4) != 0 || u32_at(b, 4) != 2 || u32_at(b, 8) != b.size()) std::abort();
    const std::uint32_t json = u32_at(b, 12);
    if (json % 4 != 0 || 20ull + json > b.size() || u32_at(b, 16) != 0x4E4F534Au) std::abort();
    if (20ull + json < b.size()) {
        if (20ull + json + 8 > b.size()) std::abort();
        const std::uint32_t bin = u32_at(b, 20 + json);
        if (bin % 4 != 0 || 28ull + json + bin != b.size() || u32_at(b, 24 + json) != 0x004E4942u) std::abort();
    }
    if (plan.fits && plan.projected_size != b.size()) std::abort();
    return 0;
}
