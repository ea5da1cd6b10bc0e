/*
 * Turns IFC bytes into the JSON reply that describes their meshes: get_geometry runs the
 * processing, and geometry_reply_json writes the result out as text. That text is put together by
 * hand, with the JSON library used only for strings and warnings. On the way, points turn from the
 * file's axes to the page's and lose the origin shift, while bounds are gathered both with and
 * without it. Input warnings are appended to a finished reply, but scan errors without a single
 * mesh make the whole call an error.
 */
#include "shell/app/geometry_command.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "processing/processor/pipeline.h"
#include "shell/base/env.h"

namespace brisel::shell {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// JSON has no NaN or infinity, so these become null. Other values get the shortest text that reads
// back as the same F, whatever the locale: the float 0.1f gives 0.1, but widened to double first
// it would give 0.10000000149011612.
template <class F>
void put_number(std::string& out, F value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

struct Bounds {
    // Starts inside out, so that the first point sets both ends of each axis.
    double min[3] = {kInf, kInf, kInf};
    double max[3] = {-kInf, -kInf, -kInf};
    // std::fmin/fmax keep the other side when one is NaN, so NaN leaves an axis unchanged.
    void extend(const double p[3]) {
        for (int i = 0; i < 3; ++i) {
            min[i] = std::fmin(min[i], p[i]);
            max[i] = std::fmax(max[i], p[i]);
        }
    }
    void zero() {
        for (int i = 0; i < 3; ++i) min[i] = max[i] = 0.0;
    }
};

void put_xyz(std::string& out, double x, double y, double z) {
    out += "{\"x\":";
    put_number(out, x);
    out += ",\"y\":";
    put_number(out, y);
    out += ",\"z\":";
    put_number(out, z);
    out += '}';
}

void put_bounds(std::string& out, const Bounds& b) {
    out += "{\"min\":";
    put_xyz(out, b.min[0], b.min[1], b.min[2]);
    out += ",\"max\":";
    put_xyz(out, b.max[0], b.max[1], b.max[2]);
    out += '}';
}

template <class T>
void put_array(std::string& out, const std::vector<T>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        if constexpr (std::is_floating_point_v<T>) {
            put_number(out, values[i]);
        } else {
            out += std::to_string(values[i]);
        }
    }
    out += ']';
}

}  // namespace

std::string geometry_reply_json(const std::vector<processing::MeshData>& meshes, const std::array<double, 3>& shift) {
    const double sx = shift[0], sy = shift[1], sz = shift[2];
    Bounds original, shifted;
    std::uint64_t total_vertices = 0, total_triangles = 0;
    bool any = false;
    std::string out = "{\"meshes\":[";
    // Declared outside the loop so that their storage is reused from mesh to mesh.
    std::vector<float> positions, normals;
    for (const auto& m : meshes) {
        // Skipped meshes count in neither total and leave the bounds alone.
        if (m.positions.empty()) continue;
        positions.clear();
        normals.clear();
        const std::size_t verts = m.positions.size() / 3;
        for (std::size_t v = 0; v < verts; ++v) {
            // Added in double: around 5,000,000 neighbouring floats lie 0.5 apart, so finer detail
            // would be lost.
            const double wx = double(m.positions[3 * v]) + m.origin[0];
            const double wy = double(m.positions[3 * v + 1]) + m.origin[1];
            const double wz = double(m.positions[3 * v + 2]) + m.origin[2];
            // Page axes are Y up: IFC (x, y, z) -> (x, z, -y).
            const double w[3] = {wx, wz, -wy};
            // `shift` is in IFC axes, so it comes off before the sign of y is turned. With shift
            // (100, 200, 0), the point (103, 205, 7) gives w = (103, 7, -205) and p = (3, 7, -5).
            const double p[3] = {wx - sx, wz - sz, -(wy - sy)};
            original.extend(w);
            shifted.extend(p);
            // Narrowed to float only now, after the shift has been taken off.
            for (double c : p) positions.push_back(static_cast<float>(c));
        }
        // Normals turn with the axes but take neither origin nor shift. The condition stops before
        // an incomplete last triple, and a mesh without normals gets an empty array.
        for (std::size_t v = 0; 3 * v + 2 < m.normals.size(); ++v) {
            normals.push_back(m.normals[3 * v]);
            normals.push_back(m.normals[3 * v + 2]);
            normals.push_back(-m.normals[3 * v + 1]);
        }
        total_vertices += verts;
        total_triangles += m.indices.size() / 3;
        // The comma depends on `any`, not on the loop position, because leading meshes may have
        // been skipped.
        if (any) out += ',';
        any = true;
        out += "{\"expressId\":" + std::to_string(m.express_id) + ",\"ifcType\":";
        // The library escapes the name and replaces invalid UTF-8, where its default handling
        // would throw.
        out += nlohmann::json(m.ifc_type).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ",\"positions\":";
        put_array(out, positions);
        out += ",\"normals\":";
        put_array(out, normals);
        out += ",\"indices\":";
        // The change of axes is a rotation, not a mirroring, so the winding of the triangles holds
        // and the indices go out unchanged.
        put_array(out, m.indices);
        out += ",\"color\":";
        put_array(out, std::vector<float>{m.color.r, m.color.g, m.color.b, m.color.a});
        out += '}';
    }
    // With no mesh written the bounds are still infinite and would come out as null.
    if (!any) {
        original.zero();
        shifted.zero();
    }
    out += "],\"totalVertices\":" + std::to_string(total_vertices);
    out += ",\"totalTriangles\":" + std::to_string(total_triangles);
    out += ",\"coordinateInfo\":{\"originShift\":";
    // Turned to page axes like the points, so adding it to a shifted position restores the
    // original: in the example above, z is -5 + -200 = -205.
    put_xyz(out, sx, sz, -sy);
    out += ",\"originalBounds\":";
    put_bounds(out, original);
    out += ",\"shiftedBounds\":";
    put_bounds(out, shifted);
    const bool large = std::fabs(sx) > 1e-6 || std::fabs(sy) > 1e-6 || std::fabs(sz) > 1e-6;
    out += ",\"hasLargeCoordinates\":";
    out += large ? "true" : "false";
    out += "}}";
    return out;
}

platform::CommandReply get_geometry(const std::vector<std::uint8_t>& buffer) {
    if (is_auto_open())
        std::fprintf(stderr, "[native] get_geometry (JSON number[] path) called, %zu bytes\n", buffer.size());
    if (buffer.empty()) return platform::CommandReply::error("empty IFC buffer");

    processing::ProcessingOptions options;
    // The meshes are taken from `result` after the run, not from the sink, so no batch limits are
    // wanted.
    options.batch_min = std::numeric_limits<std::uint64_t>::max();
    options.batch_max = std::numeric_limits<std::uint64_t>::max();
    options.detail = geometry::DetailLevel::Medium;
    options.sort_by_priority = false;
    options.extract_properties = true;
    options.collect_layers = true;
    options.collect_metadata = false;
    options.instancing = true;  // keeps the meshes in the result
    options.plan_mapped_instances = false;
    processing::NullSink sink;
    const auto result = processing::process_geometry(reinterpret_cast<const char*>(buffer.data()), buffer.size(),
                                                     options, sink);
    // Scan errors alone do not fail the call: with at least one mesh the reply goes out and
    // carries the warnings.
    if (!result.scan_errors.empty() && result.meshes.empty())
        return platform::CommandReply::error(processing::join_input_warnings(processing::input_warnings(result)));
    std::string reply = geometry_reply_json(result.meshes, result.origin_shift);
    if (const auto warnings = processing::input_warnings(result); !warnings.empty()) {
        // Only for damaged input: the reply of a sound file stays as it was.
        reply.pop_back();
        // The closing brace has just been removed, so the new key joins the outermost object and
        // the last "}" closes it again. This relies on geometry_reply_json ending its text with
        // that brace.
        reply += ",\"scanErrors\":" +
                 nlohmann::json(warnings).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
    }
    return platform::CommandReply::json_text(std::move(reply));
}

}  // namespace brisel::shell
