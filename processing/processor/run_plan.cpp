/*
 * Works out how a run is divided and labelled, with no state kept between calls. batch_sizes makes
 * the limits usable, chunk_sizes walks a total through next_chunk with them, and slice_sizes
 * divides one chunk's meshes again. The schema and origin functions each turn file data into one
 * of three outcomes, with a default when nothing usable is found.
 */
#include "processing/processor/run_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/parser/scanner.h"

namespace brisel::processing {

BatchSizes batch_sizes(std::uint64_t batch_min, std::uint64_t batch_max) {
    BatchSizes s;
    // The minimum of 1 keeps the loop in chunk_sizes moving. Limits of 50 and 20 give 50 and 50,
    // so later chunks are never smaller than the first limit.
    s.first = std::max<std::uint64_t>(batch_min, 1);
    s.later = std::max(batch_max, s.first);
    return s;
}

ChunkRange next_chunk(std::uint64_t done, std::uint64_t batch, std::uint64_t total) {
    // Comparing with the room left avoids the wrap of done + batch, which would put the end before
    // the beginning. The caller keeps done at or below total for the same reason.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - done;
    const std::uint64_t end = batch > room ? std::numeric_limits<std::uint64_t>::max() : done + batch;
    return {done, std::min(total, end)};
}

std::vector<std::uint64_t> chunk_sizes(std::uint64_t total, const BatchSizes& sizes) {
    std::vector<std::uint64_t> out;
    std::uint64_t done = 0, batch = sizes.first;
    // A total of 250 with sizes 50 and 100 gives 50, 100, 100. Both sizes must be at least 1, or
    // done would stop advancing.
    while (done < total) {
        const ChunkRange c = next_chunk(done, batch, total);
        out.push_back(c.end - c.begin);
        done = c.end;
        batch = sizes.later;
    }
    return out;
}

std::vector<std::uint64_t> slice_sizes(std::uint64_t meshes, std::uint64_t batch) {
    std::vector<std::uint64_t> out;
    batch = std::max<std::uint64_t>(batch, 1);
    // 7 meshes in batches of 3 give 3, 3, 1; no meshes give an empty list.
    while (meshes > 0) {
        const std::uint64_t n = std::min(batch, meshes);
        out.push_back(n);
        meshes -= n;
    }
    return out;
}

std::uint32_t element_type_priority(core::IfcType t) {
    using T = core::IfcType;
    if (t == T::IfcWall || t == T::IfcWallStandardCase) return 100;
    if (t == T::IfcSlab) return 95;
    if (t == T::IfcColumn) return 90;
    if (t == T::IfcBeam) return 85;
    if (t == T::IfcRoof) return 80;
    if (t == T::IfcStair || t == T::IfcStairFlight) return 75;
    if (t == T::IfcCurtainWall) return 70;
    if (t == T::IfcFooting || t == T::IfcPile) return 65;
    if (t == T::IfcDoor || t == T::IfcWindow) return 30;
    if (t == T::IfcFurnishingElement) return 10;
    // Types are matched exactly, so one not listed, such as IfcMember, gets 50 and ranks above
    // doors, windows and furnishings.
    return 50;
}

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The first quoted text inside the FILE_SCHEMA record of the header, upper-cased.
std::optional<std::string> header_schema_name(std::string_view bytes) {
    // The header ends where the data section starts; without one, only the usual header window
    // is searched, never the records.
    std::uint64_t limit = core::find_data_section(bytes);
    if (limit == 0) limit = std::min<std::uint64_t>(bytes.size(), core::kDataSectionWindow);
    const std::string_view header = bytes.substr(0, static_cast<std::size_t>(limit));
    bool in_string = false;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const char c = header[i];
        // Quoted text is skipped so that the key inside a description is not taken for the record.
        // A doubled quote closes and reopens the string, which needs no case of its own.
        if (in_string) {
            if (c == '\'') in_string = false;
            continue;
        }
        if (c == '\'') {
            in_string = true;
            continue;
        }
        constexpr std::string_view kKey = "FILE_SCHEMA";
        if (header.compare(i, kKey.size(), kKey) != 0) continue;
        std::size_t j = i + kKey.size();
        const std::size_t close = header.find(';', j);
        const std::size_t q = header.find('\'', j);
        // The name must open before the record's semicolon; otherwise an empty schema list would
        // pick up a string from a later record.
        if (q == std::string_view::npos || (close != std::string_view::npos && q > close)) return std::nullopt;
        const std::size_t q2 = header.find('\'', q + 1);
        if (q2 == std::string_view::npos) return std::nullopt;
        std::string name(header.substr(q + 1, q2 - q - 1));
        for (char& ch : name) ch = upper(ch);
        return name;
    }
    return std::nullopt;
}

}  // namespace

std::string detect_schema_version(std::string_view bytes) {
    const auto name = header_schema_name(bytes);
    if (!name) return "IFC2X3";
    // The longer prefix goes first because IFC4X3 names also begin with IFC4. "IFC4X3_ADD2" gives
    // IFC4X3, while "IFC4X1" gives IFC4.
    if (name->rfind("IFC4X3", 0) == 0) return "IFC4X3";
    if (name->rfind("IFC4", 0) == 0) return "IFC4";
    return "IFC2X3";
}

std::string_view origin_mode_name(OriginMode mode) {
    switch (mode) {
        case OriginMode::SiteLocal: return "site_local";
        case OriginMode::ModelRtc: return "model_rtc";
        case OriginMode::RawIfc: break;
    }
    return "raw_ifc";
}

OriginChoice choose_origin_mode(const std::optional<std::array<double, 16>>& site_transform,
                                const std::array<double, 3>& model_origin) {
    constexpr double kThreshold = 1e-9;
    auto beyond = [](const std::array<double, 3>& v) {
        return std::fabs(v[0]) > kThreshold || std::fabs(v[1]) > kThreshold || std::fabs(v[2]) > kThreshold;
    };
    std::array<double, 3> site{};
    // Elements 12 to 14 are the translation of a column-major matrix. Without a site transform the
    // zeros stay, and the choice moves on to the model origin.
    if (site_transform) site = {(*site_transform)[12], (*site_transform)[13], (*site_transform)[14]};
    // The site wins even when the model origin is also far out. One axis beyond the threshold is
    // enough: no site and an origin of (5000, 0, 0) give ModelRtc with that shift.
    if (beyond(site)) return {OriginMode::SiteLocal, site, true};
    if (beyond(model_origin)) return {OriginMode::ModelRtc, model_origin, true};
    return {OriginMode::RawIfc, {0.0, 0.0, 0.0}, false};
}

}  // namespace brisel::processing
