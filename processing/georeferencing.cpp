/*
 * Finds where a model sits on the map and turns it into a georeference record with a 4x4 matrix,
 * and into JSON. The entry points first obtain a list of candidate records in file order, by
 * walking the file, from an entity index or from an earlier scan. read_georeference then tries a
 * map conversion, the equivalent property sets and the site's latitude and longitude, in that
 * order. build_georeference derives the rotation and the matrix from the values found. The order
 * of the candidates matters throughout, because the first usable record of a kind wins.
 */
#include "processing/georeferencing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "core/parser/entity_index.h"
#include "core/parser/scanner.h"
#include "core/util/unicode_space.h"

namespace brisel::processing {
namespace {

using core::AttributeValue;
using core::CoreResult;
using core::DecodedEntity;
using core::EntityDecoder;
using core::IfcKind;
using core::IfcType;

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

// Real, Integer, or a typed value whose second item is one of those.
std::optional<double> number_of(const AttributeValue* v) {
    if (v == nullptr) return std::nullopt;
    if (auto r = v->as_real()) return *r;
    if (auto i = v->as_integer()) return static_cast<double>(*i);
    // A typed value arrives as a list of its type name and its content, so ("IFCLENGTHMEASURE",
    // 12.5) gives 12.5. Only one level is unwrapped.
    if (const AttributeValue::List* list = v->as_list();
        list != nullptr && list->size() >= 2 && (*list)[0].is_string()) {
        if (auto r = (*list)[1].as_real()) return *r;
        if (auto i = (*list)[1].as_integer()) return static_cast<double>(*i);
    }
    return std::nullopt;
}

std::optional<std::string> string_of(const AttributeValue* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return *v->as_string();
}

// A property value's text: a String, or a typed value holding one.
std::optional<std::string> text_of(const AttributeValue* v) {
    if (auto s = string_of(v)) return s;
    if (v == nullptr) return std::nullopt;
    if (const AttributeValue::List* list = v->as_list(); list != nullptr && list->size() >= 2 && (*list)[0].is_string())
        return string_of(&(*list)[1]);
    return std::nullopt;
}

std::string ascii_lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 have where char is signed. The same holds for std::toupper below.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string ascii_upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The match is exact and in upper case. An unlisted prefix gives 1.0, which read_map_unit treats
// like no prefix.
double si_prefix_factor(std::string_view prefix) {
    static constexpr std::pair<std::string_view, double> kPrefixes[] = {
        {"EXA", 1e18},  {"PETA", 1e15},  {"TERA", 1e12},   {"GIGA", 1e9},   {"MEGA", 1e6},   {"KILO", 1e3},
        {"HECTO", 1e2}, {"DECA", 1e1},   {"DECI", 1e-1},   {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6},
        {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18}};
    for (const auto& [name, factor] : kPrefixes)
        if (prefix == name) return factor;
    return 1.0;
}

// Expects upper-case text and returns the metres in one unit. The order of the tests decides: "US
// SURVEY FOOT" also contains "FOOT", and "MILLIMETRE" also contains "METRE", so the narrower names
// must be tested first. Text that matches nothing gives no scale rather than a guess of 1.0.
std::optional<double> map_unit_text_scale(std::string_view upper) {
    auto has = [&](std::string_view s) { return upper.find(s) != std::string_view::npos; };
    if (has("US") && (has("SURVEY") || has("FTUS"))) return 0.3048006096;
    if (has("FOOT") || has("FEET")) return 0.3048;
    if (has("MILLI")) return 0.001;
    if (has("CENTI")) return 0.01;
    if (has("DECI")) return 0.1;
    if (has("KILO")) return 1000.0;
    if (has("METRE") || has("METER")) return 1.0;
    return std::nullopt;
}

// Brings the axis direction to length 1, so that only the separate scale stretches the matrix: (3,
// 4) has length 5 and becomes (0.6, 0.8). A vector of almost no length has no direction and is
// left alone, which also avoids dividing by zero.
void normalise_axis(MapConversionValues& v) {
    const double h = std::hypot(v.x_axis_abscissa, v.x_axis_ordinate);
    if (h > kEpsilon && std::fabs(h - 1.0) > kEpsilon) {
        v.x_axis_abscissa /= h;
        v.x_axis_ordinate /= h;
    }
}

// A record worth reporting: a CRS name or an offset that is not zero (NaN counts as not zero).
bool places_model(const MapConversionValues& v) {
    return v.crs_name.has_value() || !(v.eastings == 0.0) || !(v.northings == 0.0) || !(v.orthogonal_height == 0.0);
}

bool is_blank(const std::optional<std::string>& s) { return !s || core::trim_unicode_white_space(*s).empty(); }

// Leaves unit and scale unset when the CRS refers to no unit. Otherwise plain metres are filled in
// first and replaced only by a prefixed SI unit.
void read_map_unit(EntityDecoder& decoder, const DecodedEntity& crs, MapConversionValues& v) {
    auto unit_ref = crs.ref_at(6);
    if (!unit_ref) return;
    v.map_unit = "METRE";
    v.map_unit_scale = 1.0;
    auto unit = decoder.decode_by_id(*unit_ref);
    if (!unit || unit->ifc_type != IfcType(IfcKind::IfcSIUnit)) return;
    const AttributeValue* prefix = unit->get(2);
    if (prefix == nullptr || !prefix->is_enum()) return;
    const double factor = si_prefix_factor(*prefix->as_enum());
    // The prefix MILLI gives "MILLIMETRE" and 0.001, while a factor of 1.0 keeps the plain metre
    // set above.
    if (std::fabs(factor - 1.0) > kEpsilon) {
        v.map_unit = *prefix->as_enum() + "METRE";
        v.map_unit_scale = factor;
    }
}

// Decoded properties of a set (HasProperties at 4); `skip_failures` passes over undecodable ones.
CoreResult<std::vector<DecodedEntity>> set_properties(EntityDecoder& decoder, const DecodedEntity& set,
                                                      bool skip_failures) {
    std::vector<DecodedEntity> out;
    // Attribute 4 exists only from five attributes on; a shorter record counts as a set without
    // properties.
    if (set.attribute_count() < 5) return out;
    for (std::uint32_t id : set.attr_ref_ids(4).value_or(std::vector<std::uint32_t>{})) {
        auto p = decoder.decode_by_id(id);
        if (!p) {
            if (skip_failures) continue;
            return tl::unexpected(p.error());
        }
        out.push_back(std::move(*p));
    }
    return out;
}

}  // namespace

// Reads a list of degrees, minutes, seconds and optional millionths of a second as decimal
// degrees. For example (33, 51, 24, 500000) is 33 + 51/60 + 24.5/3600, about 33.8568. Fewer than
// three numbers give nothing.
std::optional<double> compound_angle_degrees(const DecodedEntity& entity, std::size_t attribute) {
    const AttributeValue* v = entity.get(attribute);
    if (v == nullptr || !v->is_list()) return std::nullopt;
    std::vector<double> n;
    for (const AttributeValue& item : *v->as_list())
        if (auto x = number_of(&item)) n.push_back(*x);
    if (n.size() < 3) return std::nullopt;
    const double d = n[0], m = n[1], s = n[2], f = n.size() > 3 ? n[3] : 0.0;
    const double value = std::fabs(d) + std::fabs(m) / 60.0 + (std::fabs(s) + std::fabs(f) / 1000000.0) / 3600.0;
    // One negative part makes the whole angle negative. The sum above uses absolute values and the
    // sign is applied once, so (0, -30, 0) gives -0.5 although its degrees carry no sign.
    const bool negative = d < 0 || m < 0 || s < 0 || f < 0;
    return negative ? -value : value;
}

// Returns an error when a record it needs does not decode, and an empty optional when the records
// are readable but place nothing. The sources are tried from the most to the least specific, and
// the number put in `source` tells build_georeference which one was used.
CoreResult<std::optional<MapConversionValues>> read_georeference(
    EntityDecoder& decoder, const std::vector<std::pair<std::uint32_t, IfcType>>& candidates) {
    std::optional<std::uint32_t> crs_id, conversion_id;
    // Only the first record of each type is kept, so the list must be in file order for the choice
    // to be stable.
    for (const auto& [id, type] : candidates) {
        if (!crs_id && type == IfcType(IfcKind::IfcProjectedCRS)) crs_id = id;
        if (!conversion_id && type == IfcType(IfcKind::IfcMapConversion)) conversion_id = id;
    }

    if (conversion_id) {
        auto conversion = decoder.decode_by_id(*conversion_id);
        if (!conversion) return tl::unexpected(conversion.error());
        MapConversionValues v;
        v.source = 0;
        double* fields[] = {&v.eastings,        &v.northings,       &v.orthogonal_height,
                            &v.x_axis_abscissa, &v.x_axis_ordinate, &v.scale};
        // Attributes 2 to 7 fill the six fields in the order listed, so i = 5 reads the scale from
        // attribute 7. A missing or non-numeric attribute leaves the field at its initial value.
        for (std::size_t i = 0; i < 6; ++i)
            if (auto x = number_of(conversion->get(i + 2))) *fields[i] = *x;
        // The CRS record is read only alongside a map conversion. Without one it is ignored and
        // the search goes on to the property sets.
        if (crs_id) {
            auto crs = decoder.decode_by_id(*crs_id);
            if (!crs) return tl::unexpected(crs.error());
            v.crs_name = string_of(crs->get(0));
            v.crs_description = string_of(crs->get(1));
            v.geodetic_datum = string_of(crs->get(2));
            v.vertical_datum = string_of(crs->get(3));
            v.map_projection = string_of(crs->get(4));
            v.map_zone = string_of(crs->get(5));
            read_map_unit(decoder, *crs, v);
        }
        normalise_axis(v);
        if (places_model(v)) return std::optional<MapConversionValues>(std::move(v));
        // A map conversion settles the matter even when it places nothing: neither the property
        // sets nor the site are tried after it.
        return std::optional<MapConversionValues>();
    }

    std::optional<std::uint32_t> conversion_set, crs_set;
    for (const auto& [id, type] : candidates) {
        // A property set's type says nothing about its purpose, so each one has to be decoded to
        // learn its name. Names are compared without regard to case, and the first match of each
        // kind is kept.
        if (type != IfcType(IfcKind::IfcPropertySet)) continue;
        auto set = decoder.decode_by_id(id);
        if (!set) return tl::unexpected(set.error());
        auto name = string_of(set->get(2));
        if (!name) continue;
        const std::string lower = ascii_lower(*name);
        if (!conversion_set && lower == "epset_mapconversion") conversion_set = id;
        if (!crs_set && lower == "epset_projectedcrs") crs_set = id;
    }

    if (conversion_set) {
        auto set = decoder.decode_by_id(*conversion_set);
        if (!set) return tl::unexpected(set.error());
        // An undecodable property ends the whole read with its error here, whereas the CRS set
        // further down passes over such a property and goes on.
        auto properties = set_properties(decoder, *set, false);
        if (!properties) return tl::unexpected(properties.error());
        MapConversionValues v;
        v.source = 1;
        std::optional<std::string> target_crs;
        for (const DecodedEntity& p : *properties) {
            auto name = string_of(p.get(0));
            if (!name) continue;
            const AttributeValue* value = p.get(2);
            // Property names, unlike the set names, must match exactly, case included. `field`
            // stays null for names that carry no number. If a name repeats, the last value
            // readable as a number stays.
            double* field = nullptr;
            if (*name == "Eastings") field = &v.eastings;
            else if (*name == "Northings") field = &v.northings;
            else if (*name == "OrthogonalHeight") field = &v.orthogonal_height;
            else if (*name == "XAxisAbscissa") field = &v.x_axis_abscissa;
            else if (*name == "XAxisOrdinate") field = &v.x_axis_ordinate;
            else if (*name == "Scale") field = &v.scale;
            else if (*name == "TargetCRS") target_crs = text_of(value);
            if (field != nullptr)
                if (auto x = number_of(value)) *field = *x;
        }
        std::optional<std::string> set_crs_name;
        // The CRS set only adds to a conversion set; on its own it is never read.
        if (crs_set) {
            auto crs = decoder.decode_by_id(*crs_set);
            if (!crs) return tl::unexpected(crs.error());
            auto crs_properties = set_properties(decoder, *crs, true);
            if (!crs_properties) return tl::unexpected(crs_properties.error());
            for (const DecodedEntity& p : *crs_properties) {
                auto name = string_of(p.get(0));
                if (!name) continue;
                auto text = text_of(p.get(2));
                if (*name == "Name") set_crs_name = text;
                else if (*name == "Description") v.crs_description = text;
                else if (*name == "GeodeticDatum") v.geodetic_datum = text;
                else if (*name == "VerticalDatum") v.vertical_datum = text;
                else if (*name == "MapProjection") v.map_projection = text;
                else if (*name == "MapZone") v.map_zone = text;
                else if (*name == "MapUnit") {
                    v.map_unit = text;
                    // Unlike the SI prefix route above, the unit is free text here: "Feet" gives
                    // 0.3048, and a text that is not recognised is still reported, but without a
                    // scale.
                    v.map_unit_scale = text ? map_unit_text_scale(ascii_upper(*text)) : std::nullopt;
                }
            }
        }
        // The CRS set's own name takes precedence over the TargetCRS of the conversion set. A name
        // of nothing but white space counts as absent, since it would otherwise make places_model
        // accept a record with zero offsets.
        if (!is_blank(set_crs_name)) v.crs_name = set_crs_name;
        else if (!is_blank(target_crs)) v.crs_name = target_crs;
        normalise_axis(v);
        // In contrast to a map conversion, property sets that place nothing do not end the search;
        // the site is tried next.
        if (places_model(v)) return std::optional<MapConversionValues>(std::move(v));
    }

    for (const auto& [id, type] : candidates) {
        if (type != IfcType(IfcKind::IfcSite)) continue;
        auto site = decoder.decode_by_id(id);
        if (!site) return tl::unexpected(site.error());
        auto latitude = compound_angle_degrees(*site, 9);
        auto longitude = compound_angle_degrees(*site, 10);
        // Both angles are needed. A site lacking either is passed over and the next one gets its
        // turn.
        if (!latitude || !longitude) continue;
        MapConversionValues v;
        v.source = 2;
        v.crs_name = "EPSG:4326";
        v.crs_description = "Legacy IfcSite geolocation";
        v.geodetic_datum = "WGS84";
        v.map_projection = "Geographic";
        v.map_unit = "DEGREE";
        // The offsets hold degrees here, not lengths: longitude runs east and latitude north, so a
        // site at 51.5 north and 0.1 west gets eastings -0.1 and northings 51.5. There is no
        // places_model test, so a site at exactly 0, 0 is reported too.
        v.eastings = *longitude;
        v.northings = *latitude;
        if (site->attribute_count() >= 12)
            if (auto h = number_of(site->get(11))) v.orthogonal_height = *h;
        return std::optional<MapConversionValues>(std::move(v));
    }
    return std::optional<MapConversionValues>();
}

// Copies the values and derives the rotation and matrix from them. It does not normalise the axis
// itself, so a caller must pass one of length 1 or the matrix will scale by more than `scale`.
GeoReference build_georeference(const MapConversionValues& v) {
    // Indexed by the `source` number that read_georeference sets, so the order here must match the
    // 0, 1 and 2 used there.
    static constexpr const char* kSources[] = {"mapConversion", "ePSetMapConversion", "siteLocation"};
    GeoReference g;
    g.crs_name = v.crs_name;
    g.geodetic_datum = v.geodetic_datum;
    g.vertical_datum = v.vertical_datum;
    g.map_projection = v.map_projection;
    g.crs_description = v.crs_description;
    g.map_zone = v.map_zone;
    g.map_unit = v.map_unit;
    g.map_unit_scale = v.map_unit_scale;
    g.eastings = v.eastings;
    g.northings = v.northings;
    g.orthogonal_height = v.orthogonal_height;
    g.x_axis_abscissa = v.x_axis_abscissa;
    g.x_axis_ordinate = v.x_axis_ordinate;
    g.scale = v.scale;
    if (v.source < 3) g.source = kSources[v.source];
    const double a = v.x_axis_abscissa, o = v.x_axis_ordinate, s = v.scale;
    // The factor is 180 / pi, from radians to degrees: an axis of (0, 1) gives 90.
    g.rotation_degrees = std::atan2(o, a) * 57.29577951308232;
    // Stored column by column: the images of the x, y and z axes, then the translation. With axis
    // (0, 1) and scale 2, the point (1, 0, 0) lands 2 north of the offset.
    g.transform_matrix = {
        s * a, s * o, 0, 0, -s * o, s * a, 0, 0, 0, 0, s, 0, v.eastings, v.northings, v.orthogonal_height, 1};
    return g;
}

namespace {

using Candidates = GeoreferenceCandidates;

}  // namespace

// Switching on the length first means that a name costs at most one string comparison, which
// matters as this runs for each record of a file. A name added here must stand under its exact
// length, and read_georeference must handle its type, or it has no effect. Other names give the
// default type, which the callers drop.
IfcType georeference_candidate_type(std::string_view t) {
    switch (t.size()) {
        case 7:
            if (t == "IFCSITE") return IfcKind::IfcSite;
            break;
        case 14:
            if (t == "IFCPROPERTYSET") return IfcKind::IfcPropertySet;
            break;
        case 15:
            if (t == "IFCPROJECTEDCRS") return IfcKind::IfcProjectedCRS;
            break;
        case 16:
            if (t == "IFCMAPCONVERSION") return IfcKind::IfcMapConversion;
            break;
        default: break;
    }
    return IfcType();
}

namespace {

// Every record in file order, repeated ids included.
Candidates walk_candidates(std::string_view bytes) {
    Candidates candidates;
    core::EntityScanner scanner(bytes);
    while (auto e = scanner.next_entity()) {
        const IfcType type = georeference_candidate_type(e->type_name);
        if (type.is_known()) candidates.emplace_back(e->id, type);
    }
    return candidates;
}

// The type name of the record at `span`, read as the scanner reads it: after "#id", whitespace,
// '=' and whitespace, up to whitespace or '(' within the record.
std::string_view record_type_name(std::string_view bytes, const core::EntitySpan& span) {
    // A span that is empty or reaches past the file gives an empty name, which matches no
    // candidate. It also guarantees that the first byte read below exists.
    if (span.end > bytes.size() || span.start >= span.end) return {};
    const char* p = bytes.data() + span.start;
    const char* const end = bytes.data() + span.end;
    auto white = [](char c) { return core::is_step_whitespace(static_cast<unsigned char>(c)); };
    if (*p != '#') return {};
    ++p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    while (p < end && white(*p)) ++p;
    if (p == end || *p != '=') return {};
    ++p;
    while (p < end && white(*p)) ++p;
    // For "#12 = IFCSITE(" the name is "IFCSITE". The result is a view into `bytes`, not a copy.
    const char* const name = p;
    while (p < end && *p != '(' && !white(*p)) ++p;
    return {name, static_cast<std::size_t>(p - name)};
}

// The same list from an index that holds every record of the walk: the head of each record is
// read instead of a second pass over the whole file.
Candidates indexed_candidates(std::string_view bytes, const core::EntityIdMap& map, const core::MappedPages& pages) {
    // The start position is kept with each hit as the key for the sort below, which restores file
    // order whatever order the map is visited in.
    std::vector<std::pair<std::uint64_t, std::pair<std::uint32_t, IfcType>>> found;
    // The record heads read so far are given back every so many records (ids mostly ascend with
    // the position, so the range is short; when they do not, it is only slower).
    constexpr std::size_t kReleaseEvery = std::size_t{1} << 18;
    // With `low` at the maximum, the test `low < high` fails, so giving back an empty batch does
    // nothing.
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::size_t since_release = 0;
    std::uint64_t low = kNone, high = 0;
    auto give_back = [&] {
        // The range runs from the lowest start to the highest end of the batch, so it also covers
        // the bytes between records.
        if (low < high) pages.release(bytes.substr(low, high - low));
        low = kNone, high = 0, since_release = 0;
    };
    map.for_each([&](std::uint32_t id, const core::EntitySpan& span) {
        const IfcType type = georeference_candidate_type(record_type_name(bytes, span));
        if (type.is_known()) found.push_back({span.start, {id, type}});
        // The hit is already stored at this point; only the page bookkeeping is skipped. Leaving
        // out bad spans keeps the range inside `bytes`, as substr requires.
        if (pages.empty() || span.start >= span.end || span.end > bytes.size()) return;
        low = std::min(low, span.start);
        high = std::max(high, span.end);
        if (++since_release == kReleaseEvery) give_back();
    });
    // Gives back the last batch, which seldom reaches the full 262144 records.
    give_back();
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Candidates candidates;
    candidates.reserve(found.size());
    for (auto& f : found) candidates.push_back(f.second);
    return candidates;
}

// An index with repeated or skipped ids does not hold every record of the walk (and the scan's
// lists keep the repeats): the walk over the file decides then.
bool holds_every_record(const std::shared_ptr<const core::EntityIndex>& index) {
    // A null index fails the test as well, so callers may pass one and get the walk.
    return index && index->map().duplicate_ids() == 0 && index->skipped_oversized_ids() == 0;
}

std::optional<GeoReference> georeference_of(EntityDecoder& decoder, const Candidates& candidates) {
    if (candidates.empty()) return std::nullopt;
    // The outer test is for a decoding error, the inner one for records that place nothing; both
    // end as no georeference.
    auto values = read_georeference(decoder, candidates);
    // A record that does not decode means no georeferencing; the run itself goes on.
    if (!values || !*values) return std::nullopt;
    return build_georeference(**values);
}

}  // namespace

// Needs nothing but the file, at the price of passing over it once for the index and again for the
// candidates. The other two entry points fall back on it.
std::optional<GeoReference> extract_georeferencing(std::string_view bytes) {
    std::shared_ptr<const core::EntityIndex> index = core::build_entity_index(bytes);
    EntityDecoder decoder(bytes, index);
    return georeference_of(decoder, walk_candidates(bytes));
}

std::optional<GeoReference> extract_georeferencing(std::string_view bytes,
                                                   const std::shared_ptr<const core::EntityIndex>& index,
                                                   const core::MappedPages& pages) {
    // The fallback builds an index of its own and leaves the given one unused.
    if (!holds_every_record(index)) return extract_georeferencing(bytes);
    EntityDecoder decoder(bytes, index);
    return georeference_of(decoder, indexed_candidates(bytes, index->map(), pages));
}

// Takes candidates already gathered during a scan, so the file is not searched again. They must be
// in file order, as walk_candidates would list them. When the index is not complete they are
// ignored and the file is walked instead.
std::optional<GeoReference> extract_georeferencing_from_scan(std::string_view bytes,
                                                             const std::shared_ptr<const core::EntityIndex>& index,
                                                             const GeoreferenceCandidates& candidates) {
    if (!holds_every_record(index)) return extract_georeferencing(bytes);
    EntityDecoder decoder(bytes, index);
    return georeference_of(decoder, candidates);
}

nlohmann::json serialize_georeference(const GeoReference& g) {
    nlohmann::json j = nlohmann::json::object();
    // JSON has no notation for NaN or infinity, so such numbers are written as null and their keys
    // stay present.
    auto number = [](double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); };
    // An absent text leaves its key out altogether instead of writing null, so readers must expect
    // missing keys.
    auto text = [&](const char* key, const std::optional<std::string>& s) {
        if (s) j[key] = *s;
    };
    text("crs_name", g.crs_name);
    text("geodetic_datum", g.geodetic_datum);
    text("vertical_datum", g.vertical_datum);
    text("map_projection", g.map_projection);
    j["eastings"] = number(g.eastings);
    j["northings"] = number(g.northings);
    j["orthogonal_height"] = number(g.orthogonal_height);
    j["x_axis_abscissa"] = number(g.x_axis_abscissa);
    j["x_axis_ordinate"] = number(g.x_axis_ordinate);
    j["scale"] = number(g.scale);
    j["rotation_degrees"] = number(g.rotation_degrees);
    // Sixteen numbers in the column order of build_georeference, with the translation at positions
    // 12 to 14.
    nlohmann::json matrix = nlohmann::json::array();
    for (double x : g.transform_matrix) matrix.push_back(number(x));
    j["transform_matrix"] = std::move(matrix);
    text("crs_description", g.crs_description);
    text("map_zone", g.map_zone);
    text("map_unit", g.map_unit);
    if (g.map_unit_scale) j["map_unit_scale"] = number(*g.map_unit_scale);
    text("source", g.source);
    return j;
}

}  // namespace brisel::processing
