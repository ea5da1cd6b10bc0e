#include "geometry/processors/texture/texture_map.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "core/parser/scanner.h"
#include "core/util/float_cast.h"
#include "core/util/unicode_space.h"
#include "geometry/processors/tessellated/triangulated_face_set.h"
#include "geometry/processors/texture/texture_images.h"

namespace brisel::geometry {

namespace {

using core::AttributeValue;
using core::DecodedEntity;
using core::IfcType;

constexpr std::string_view kTextureMapName = "IFCINDEXEDTRIANGLETEXTUREMAP";

// .T. is true, any other enumeration false; anything that is not an enumeration (unset) true.
bool repeat_flag(const AttributeValue* v) {
    const std::string* e = v ? v->as_enum() : nullptr;
    return e ? *e == "T" : true;
}

// TexCoordsList: every item a list of at least two numbers (typed measures allowed); all or nothing.
std::optional<std::vector<std::array<float, 2>>> read_pairs(const AttributeValue::List& items) {
    std::vector<std::array<float, 2>> out;
    out.reserve(items.size());
    for (const AttributeValue& item : items) {
        const auto* pair = item.as_list();
        if (!pair || pair->size() < 2) return std::nullopt;
        const auto u = core::attribute_as_f64((*pair)[0]), v = core::attribute_as_f64((*pair)[1]);
        if (!u || !v) return std::nullopt;
        out.push_back({static_cast<float>(*u), static_cast<float>(*v)});
    }
    return out;
}

std::optional<std::uint32_t> index_value(const AttributeValue& v) {
    if (const auto i = v.as_integer()) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*i));
    if (const auto r = v.as_real())
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(core::saturating_cast<std::int64_t>(*r)));
    return std::nullopt;
}

// TexCoordIndex: every item a list of at least three plain numbers; all or nothing.
std::optional<std::vector<std::array<std::uint32_t, 3>>> read_triples(const AttributeValue::List& items) {
    std::vector<std::array<std::uint32_t, 3>> out;
    out.reserve(items.size());
    for (const AttributeValue& item : items) {
        const auto* t = item.as_list();
        if (!t || t->size() < 3) return std::nullopt;
        std::array<std::uint32_t, 3> tri{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto v = index_value((*t)[k]);
            if (!v) return std::nullopt;
            tri[k] = *v;
        }
        out.push_back(tri);
    }
    return out;
}

std::optional<RgbaImage> texture_image(const DecodedEntity& texture) {
    ImageResult img = tl::unexpected(std::string());
    if (texture.ifc_type == IfcType::IfcBlobTexture) {
        img = decode_blob_texture(texture);
    } else if (texture.ifc_type == IfcType::IfcPixelTexture) {
        img = decode_pixel_texture(texture);
    } else {
        return std::nullopt;  // image files outside the model are not read
    }
    if (!img) return std::nullopt;
    return std::move(*img);
}

// The record of one texture map, or none when any part of it is unusable.
std::optional<TextureMap> read_texture_map(const DecodedEntity& map, core::EntityDecoder& decoder) {
    const auto* maps = map.get(0)->as_list();
    const AttributeValue* first = nullptr;
    for (const AttributeValue& v : *maps)
        if (v.is_entity_ref()) {
            first = &v;
            break;
        }
    if (!first) return std::nullopt;
    // Only the first texture is tried: a later one in Maps is never a fall-back.
    auto texture = decoder.decode_by_id(*first->as_entity_ref());
    if (!texture) return std::nullopt;
    auto image = texture_image(*texture);
    if (!image) return std::nullopt;

    TextureMap out;
    out.width = image->width;
    out.height = image->height;
    out.pixels = std::move(image->pixels);
    out.repeat_s = repeat_flag(texture->get(0));
    out.repeat_t = repeat_flag(texture->get(1));

    const auto coords_id = map.ref_at(2);
    if (!coords_id) return std::nullopt;
    auto vertex_list = decoder.decode_by_id(*coords_id);
    if (!vertex_list) return std::nullopt;
    const auto* coord_items = vertex_list->get(0) ? vertex_list->get(0)->as_list() : nullptr;
    if (!coord_items) return std::nullopt;
    auto pairs = read_pairs(*coord_items);
    if (!pairs || pairs->empty()) return std::nullopt;
    out.tex_coords = std::move(*pairs);

    const auto* index_items = map.get(3) ? map.get(3)->as_list() : nullptr;
    if (!index_items) return std::nullopt;
    auto triples = read_triples(*index_items);
    if (!triples || triples->empty()) return std::nullopt;
    out.tex_coord_index = std::move(*triples);
    return out;
}

// Skips white space at both ends and then every double quote at either end.
std::string_view binary_digits(std::string_view v) {
    v = core::trim_unicode_white_space(v);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return v;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t utf8_length(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !is_utf8_continuation(c); }));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<std::uint8_t> decode_step_binary(std::string_view value) {
    std::string_view v = binary_digits(value);
    std::vector<std::uint8_t> out;
    if (utf8_length(v) < 3) return out;
    // The prefix digit counts the unused bits of the last byte; whole bytes are read regardless.
    std::size_t i = 1;
    while (i < v.size() && is_utf8_continuation(v[i])) ++i;
    out.reserve((v.size() - i) / 2);
    for (; i + 1 < v.size(); i += 2) {
        const int hi = hex_value(v[i]), lo = hex_value(v[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

bool contains_texture_map(std::string_view bytes, const core::MappedPages& pages) {
    const std::boyer_moore_horspool_searcher searcher(kTextureMapName.begin(), kTextureMapName.end());
    if (pages.empty()) return std::search(bytes.begin(), bytes.end(), searcher) != bytes.end();
    // In windows that overlap by one name less a byte, so a name across a window's end is still
    // found; each window's pages are given back once it is searched.
    constexpr std::size_t kWindow = std::size_t{16} << 20;
    const std::size_t overlap = kTextureMapName.size() - 1;
    for (std::size_t at = 0; at < bytes.size(); at += kWindow - overlap) {
        const std::string_view window = bytes.substr(at, kWindow);
        const bool found = std::search(window.begin(), window.end(), searcher) != window.end();
        pages.release(window);
        if (found) return true;
        if (window.size() < kWindow) break;
    }
    return false;
}

namespace {

void add_texture_map(TextureMaps& table, const core::EntitySpan& rec, core::EntityDecoder& decoder) {
    auto map = decoder.decode_at(rec.start, rec.end);
    if (!map) return;
    if (map->attribute_count() < 2 || !map->get(0)->is_list()) return;
    const auto face_set = map->ref_at(1);
    if (!face_set) return;
    // The first map for a face set is kept; a later one would be dropped, so it is not read.
    if (table.count(*face_set)) return;
    auto record = read_texture_map(*map, decoder);
    if (record) table.emplace(*face_set, std::move(*record));
}

}  // namespace

TextureMaps collect_texture_maps(std::string_view bytes, core::EntityDecoder& decoder) {
    TextureMaps table;
    if (!contains_texture_map(bytes)) return table;
    core::EntityScanner scanner(bytes);
    while (auto rec = scanner.next_entity()) {
        if (rec->type_name != kTextureMapName) continue;
        add_texture_map(table, {rec->start, rec->end}, decoder);
    }
    return table;
}

TextureMaps read_texture_maps(std::span<const core::EntitySpan> records, core::EntityDecoder& decoder) {
    TextureMaps table;
    for (const core::EntitySpan& rec : records) add_texture_map(table, rec, decoder);
    return table;
}

GeometryResult<TexturedMesh> process_textured_face_set(const DecodedEntity& item, core::EntityDecoder& decoder,
                                                       const TextureMap& texture) {
    auto parsed = parse_triangulated_face_set(item, decoder);
    if (!parsed) return tl::unexpected(parsed.error());
    std::vector<std::array<std::uint32_t, 3>> corners = texture.tex_coord_index;
    // The parse reversed every triangle: the texture corners follow.
    if (parsed->winding_flipped)
        for (auto& t : corners) std::swap(t[1], t[2]);
    return build_textured_mesh(parsed->positions, parsed->indices, texture.tex_coords, corners);
}

}  // namespace brisel::geometry
