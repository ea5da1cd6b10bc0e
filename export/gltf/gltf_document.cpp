/*
 * Turns a GltfDocument into compact JSON by walking it once from top to bottom. Small helpers
 * write the extras maps and number arrays, and serialize_gltf handles the nesting and the optional
 * fields. The document is not validated: indices, offsets and extension lists are written as they
 * stand, so the builder must have them right.
 */
#include "export/gltf/gltf_document.h"

#include "export/gltf/json_text.h"

namespace brisel::exporter {
namespace {

// Keys come out in the map's sorted order, so equal extras give equal text. An empty map still
// writes an empty object.
void write_extras(JsonText& j, const GltfExtras& extras) {
    j.begin_object();
    for (const auto& [k, v] : extras) {
        j.key(k);
        // The variant holds either a number or a text, so the else branch can take the string
        // directly. A third alternative would make std::get throw here.
        if (const auto* n = std::get_if<std::uint64_t>(&v)) j.value(*n);
        else j.value(std::get<std::string>(v));
    }
    j.end_object();
}

// An empty list is written as an empty array, not left out.
template <typename T>
void write_u32_list(JsonText& j, const std::vector<T>& list) {
    j.begin_array();
    for (auto v : list) j.value(static_cast<std::uint64_t>(v));
    j.end_array();
}

// Values stay floats up to the writer. Widened to double, 0.1f is 0.10000000149011612, and a
// formatter working on doubles would have to spell out those extra digits.
template <std::size_t N>
void write_f32s(JsonText& j, const std::array<float, N>& a) {
    j.begin_array();
    for (float v : a) j.value_f32(v);
    j.end_array();
}

// Node translations and scales are kept in double precision, so they do not pass through the float
// helper.
void write_f64s(JsonText& j, const std::array<double, 3>& a) {
    j.begin_array();
    for (double v : a) j.value_f64(v);
    j.end_array();
}

}  // namespace

// Key order is fixed by the order of these statements, and the length of the text shifts where the
// BIN data starts. A new field in a document struct reaches the output only when it is also
// written here.
std::string serialize_gltf(const GltfDocument& doc) {
    JsonText j;
    j.begin_object();
    j.key("asset").begin_object();
    j.key("version").value(doc.asset.version);
    j.key("generator").value(doc.asset.generator);
    // The key is an argument, so it is written before the helper opens its object; the other
    // helper calls rely on the same order.
    if (doc.asset.extras) write_extras(j.key("extras"), *doc.asset.extras);
    j.end_object();
    j.key("scene").value(std::uint64_t{doc.scene});
    j.key("scenes").begin_array();
    for (const auto& s : doc.scenes) {
        j.begin_object();
        write_u32_list(j.key("nodes"), s.nodes);
        j.end_object();
    }
    j.end_array();
    j.key("nodes").begin_array();
    for (const auto& n : doc.nodes) {
        j.begin_object();
        // Each optional is tested for presence, not for value, so mesh index 0 is still written.
        if (n.mesh) j.key("mesh").value(std::uint64_t{*n.mesh});
        if (n.children) write_u32_list(j.key("children"), *n.children);
        if (n.translation) write_f64s(j.key("translation"), *n.translation);
        if (n.scale) write_f64s(j.key("scale"), *n.scale);
        // glTF forbids a matrix beside translation or scale on one node. Both would be written if
        // set, so the builder has to choose one form.
        if (n.matrix) write_f32s(j.key("matrix"), *n.matrix);
        if (n.extras) write_extras(j.key("extras"), *n.extras);
        j.end_object();
    }
    j.end_array();
    j.key("meshes").begin_array();
    for (const auto& m : doc.meshes) {
        j.begin_object();
        j.key("primitives").begin_array();
        for (const auto& p : m.primitives) {
            j.begin_object();
            j.key("attributes").begin_object();
            j.key("POSITION").value(std::uint64_t{p.position});
            j.key("NORMAL").value(std::uint64_t{p.normal});
            j.end_object();
            j.key("indices").value(std::uint64_t{p.indices});
            if (p.material) j.key("material").value(std::uint64_t{*p.material});
            j.end_object();
        }
        j.end_array();
        j.end_object();
    }
    j.end_array();
    // A present but empty list would give an empty array, which glTF does not allow; leave the
    // optional unset when there are no materials.
    if (doc.materials) {
        j.key("materials").begin_array();
        for (const auto& m : *doc.materials) {
            j.begin_object();
            j.key("pbrMetallicRoughness").begin_object();
            write_f32s(j.key("baseColorFactor"), m.base_color);
            j.key("metallicFactor").value_f32(m.metallic);
            j.key("roughnessFactor").value_f32(m.roughness);
            j.end_object();
            if (m.emissive) write_f32s(j.key("emissiveFactor"), *m.emissive);
            // The extension is an empty object whose presence alone marks the material as unlit.
            // Its name is not added to extensionsUsed here, so the builder must list it.
            if (m.unlit) {
                j.key("extensions").begin_object();
                j.key("KHR_materials_unlit").begin_object().end_object();
                j.end_object();
            }
            if (m.alpha_mode) j.key("alphaMode").value(*m.alpha_mode);
            j.key("doubleSided").value(m.double_sided);
            j.end_object();
        }
        j.end_array();
    }
    j.key("accessors").begin_array();
    for (const auto& a : doc.accessors) {
        j.begin_object();
        j.key("bufferView").value(std::uint64_t{a.buffer_view});
        j.key("byteOffset").value(std::uint64_t{a.byte_offset});
        j.key("componentType").value(std::uint64_t{a.component_type});
        j.key("count").value(std::uint64_t{a.count});
        j.key("type").value(a.type);
        // Written whenever it is set, even when false; only an unset value drops the key.
        if (a.normalized) j.key("normalized").value(*a.normalized);
        if (a.min) write_f32s(j.key("min"), *a.min);
        if (a.max) write_f32s(j.key("max"), *a.max);
        j.end_object();
    }
    j.end_array();
    j.key("bufferViews").begin_array();
    for (const auto& v : doc.buffer_views) {
        j.begin_object();
        j.key("buffer").value(std::uint64_t{v.buffer});
        j.key("byteOffset").value(std::uint64_t{v.byte_offset});
        j.key("byteLength").value(std::uint64_t{v.byte_length});
        // Left out when unset, as glTF allows a stride only on views that hold vertex attributes.
        if (v.byte_stride) j.key("byteStride").value(std::uint64_t{*v.byte_stride});
        j.key("target").value(std::uint64_t{v.target});
        j.end_object();
    }
    j.end_array();
    j.key("buffers").begin_array();
    for (const auto& b : doc.buffers) {
        j.begin_object();
        j.key("byteLength").value(std::uint64_t{b.byte_length});
        // A GLB's first buffer carries no uri, which is how a reader knows to take its bytes from
        // the BIN chunk.
        if (b.uri) j.key("uri").value(*b.uri);
        j.end_object();
    }
    j.end_array();
    if (doc.extensions_used) {
        j.key("extensionsUsed").begin_array();
        for (const auto& e : *doc.extensions_used) j.value(e);
        j.end_array();
    }
    // Names listed here must also appear in extensionsUsed; the two lists are written
    // independently.
    if (doc.extensions_required) {
        j.key("extensionsRequired").begin_array();
        for (const auto& e : *doc.extensions_required) j.value(e);
        j.end_array();
    }
    j.end_object();
    return j.take();
}

}  // namespace brisel::exporter
