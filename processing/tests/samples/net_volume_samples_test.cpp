// The meshed volume of every element of the public samples that carries a NetVolume quantity
// (IfcElementQuantity with an IfcQuantityVolume named NetVolume) agrees with it within 1%, or
// the element is listed below with the reason the file's figure and the shape differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/decoder/entity_decoder.h"
#include "core/parser/scanner.h"
#include "processing/processor/pipeline.h"

namespace brisel::processing {
namespace {

// The signed volume of a mesh's triangles (positions relative to its origin, which cancels).
double mesh_volume(const MeshData& m) {
    double v = 0;
    for (std::size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        double p[3][3];
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) p[c][k] = m.positions[3 * m.indices[t + c] + k];
        v += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
              p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
             6;
    }
    return v;
}

class VolumeSink final : public MeshSink {
public:
    void accept_batch(std::span<const MeshData> batch, std::uint64_t, std::uint64_t) override {
        for (const MeshData& m : batch)
            if (m.mesh_role != MeshRole::UnusedTypeMap) volume[m.express_id] += mesh_volume(m);
    }
    std::map<std::uint32_t, double> volume;
};

struct Quantity {
    double value = 0;
    std::string type;
};

// Element id -> NetVolume, read from IfcRelDefinesByProperties -> IfcElementQuantity ->
// IfcQuantityVolume. Both files state volumes in cubic metres.
std::map<std::uint32_t, Quantity> net_volumes(const std::string& text) {
    core::EntityDecoder dec(text);
    std::map<std::uint32_t, Quantity> out;
    core::EntityScanner scanner(text);
    while (auto e = scanner.next_entity()) {
        if (e->type_name != "IFCRELDEFINESBYPROPERTIES") continue;
        auto rel = dec.decode_by_id(e->id);
        if (!rel) continue;
        auto set_id = rel->ref_at(5);
        auto objects = rel->attr_ref_ids(4);
        if (!set_id || !objects) continue;
        auto set = dec.decode_by_id(*set_id);
        if (!set || set->ifc_type != core::IfcType::IfcElementQuantity) continue;
        auto quantities = set->attr_ref_ids(5);
        if (!quantities) continue;
        for (std::uint32_t q : *quantities) {
            auto quantity = dec.decode_by_id(q);
            if (!quantity || quantity->ifc_type != core::IfcType::IfcQuantityVolume) continue;
            const auto* name = quantity->get(0) ? quantity->get(0)->as_string() : nullptr;
            auto value = quantity->as_float(3);
            if (!name || *name != "NetVolume" || !value) continue;
            for (std::uint32_t id : *objects) {
                auto element = dec.decode_by_id(id);
                out[id] = {*value, element ? std::string(element->ifc_type.name()) : "?"};
            }
        }
    }
    return out;
}

// Elements whose file quantity is not the volume of the shape the file gives them: the meshed
// volume must then differ from the quantity by a relative amount within [low, high].
struct Outlier {
    const char* file;
    std::uint32_t id;  // 0: every element of the type
    const char* type;
    double low, high;  // meshed / NetVolume - 1
    const char* reason;
};
const std::vector<Outlier> kOutliers = {
    // The stair opening (#299180, 4.26 x 3.71 m through the 0.2 m slab, 3.16 m3) is not taken off:
    // GrossVolume and NetVolume are both 11.8 x 9.8 x 0.2 = 23.128, NetArea equals GrossArea.
    {"AC11-FZK-Haus.ifc", 299070, "IfcSlab", -0.1370, -0.1362, "NetVolume does not subtract the slab's opening"},
    // The exporter's quantities are 1.2% to 1.6% below the shapes it writes: #127 extrudes the
    // polyline #65 (70 x 150 with a 10 x 50 chamfer, 10250 mm2) by 1500 mm, 0.015375 m3, which is
    // what the mesh holds; the file says 0.0151629 (a section of 10108.6 mm2).
    {"MULTICOM-banden.ifc", 0, "IfcBeam", 0.011, 0.017, "NetVolume below the extruded profile the file gives"},
};

TEST(NetVolumeSamples, MeshedVolumesMatchTheFilesNetVolume) {
    const std::filesystem::path dir = BRISEL_IFC_SAMPLES_DIR;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no samples folder at " << dir;
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ifc") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        const std::string text = buf.str();
        if (text.find("'NetVolume'") == std::string::npos) continue;
        const auto quantities = net_volumes(text);
        if (quantities.empty()) continue;
        VolumeSink sink;
        ProcessingOptions options;
        (void)process_geometry(text.data(), text.size(), options, sink);
        const std::string file = entry.path().filename().string();
        for (const auto& [id, q] : quantities) {
            const double meshed = sink.volume.count(id) ? sink.volume.at(id) : 0.0;
            const double rel = std::fabs(meshed - q.value) / std::max(std::fabs(q.value), 1e-12);
            const Outlier* listed = nullptr;
            for (const Outlier& o : kOutliers)
                if (file == o.file && (id == o.id || (o.id == 0 && q.type == o.type))) listed = &o;
            ++checked;
            if (listed) {
                const double d = meshed / q.value - 1;
                EXPECT_TRUE(d >= listed->low && d <= listed->high)
                    << file << " #" << id << " " << q.type << " (" << listed->reason << "): meshed " << meshed
                    << " m3, NetVolume " << q.value << " m3, off by " << d;
                continue;
            }
            EXPECT_LE(rel, 0.01) << file << " #" << id << " " << q.type << ": meshed " << meshed << " m3, NetVolume "
                                 << q.value << " m3";
        }
    }
    std::printf("[net-volume] %zu elements with a NetVolume checked\n", checked);
}

}  // namespace
}  // namespace brisel::processing
