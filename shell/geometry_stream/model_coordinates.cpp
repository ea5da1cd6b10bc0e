/*
 * Carries the coordinate frame of a processing run into JSON and back. model_coordinates_from_run
 * copies it out of the result, build_form serves both JSON types so that their keys cannot drift
 * apart, and deserialize_model_coordinates rebuilds the frame from a parsed value. On writing,
 * absent and non-finite values become null. Reading gives up on the whole record at the first
 * value of a wrong kind, so a caller never gets a partly read frame.
 */
#include "shell/geometry_stream/model_coordinates.h"

#include <cmath>

namespace brisel::shell {

using nlohmann::json;
using nlohmann::ordered_json;

ModelCoordinates model_coordinates_from_run(const processing::ProcessingResult& run) {
    ModelCoordinates c;
    const auto [ox, oy, oz] = run.origin_shift;
    // Turns the Z-up axes into the page's Y-up ones: (10, 20, 3) becomes (10, 3, -20).
    // convert_stream_mesh maps vertices the same way, so the two must change together.
    c.origin_shift = {ox, oz, -oy};
    c.origin_shift_ifc = {ox, oy, oz};
    c.mesh_coordinate_space = run.mesh_coordinate_space;
    if (run.site_transform)
        c.site_transform = std::vector<double>(run.site_transform->begin(), run.site_transform->end());
    c.length_unit_scale = run.length_unit_scale;
    c.has_rtc_offset = run.has_rtc_offset;
    if (run.georeferencing) c.georeferencing = shell::serialize_georeference(*run.georeferencing);
    return c;
}

namespace {

// JSON has no NaN or infinity. The null written instead reads back as absent for lengthUnitScale,
// but fails a point or a siteTransform.
template <class J>
J number(double v) {
    return std::isfinite(v) ? J(v) : J(nullptr);
}

template <class J>
J opt_text(const std::optional<std::string>& s) {
    return s ? J(*s) : J(nullptr);
}

template <class J>
J point(const Point3& p) {
    J o = J::object();
    o["x"] = number<J>(p.x);
    o["y"] = number<J>(p.y);
    o["z"] = number<J>(p.z);
    return o;
}

// With ordered_json the order of the assignments below is the order of the keys in the output;
// json sorts them regardless.
template <class J>
J build_form(const ModelCoordinates& c) {
    J o = J::object();
    o["originShift"] = point<J>(c.origin_shift);
    o["originShiftIfc"] = point<J>(c.origin_shift_ifc);
    o["meshCoordinateSpace"] = opt_text<J>(c.mesh_coordinate_space);
    if (c.site_transform) {
        J a = J::array();
        for (double v : *c.site_transform) a.push_back(number<J>(v));
        o["siteTransform"] = std::move(a);
    } else {
        o["siteTransform"] = nullptr;
    }
    o["lengthUnitScale"] = c.length_unit_scale ? number<J>(*c.length_unit_scale) : J(nullptr);
    o["hasRtcOffset"] = c.has_rtc_offset;
    if (c.georeferencing) {
        if constexpr (std::is_same_v<J, json>) {
            o["georeferencing"] = *c.georeferencing;
        } else {
            // Held as a dynamic value: its keys come out sorted here too.
            o["georeferencing"] = J::parse(c.georeferencing->dump());
        }
    } else {
        o["georeferencing"] = nullptr;
    }
    return o;
}

// {"x":1,"y":2,"z":3} and [1,2,3] give the same point. Extra object keys are ignored, and integers
// are converted to double.
std::optional<Point3> read_point(const json& v) {
    const json *x = nullptr, *y = nullptr, *z = nullptr;
    if (v.is_object()) {
        auto fx = v.find("x"), fy = v.find("y"), fz = v.find("z");
        if (fx == v.end() || fy == v.end() || fz == v.end()) return std::nullopt;
        x = &*fx, y = &*fy, z = &*fz;
    } else if (v.is_array() && v.size() == 3) {
        x = &v[0], y = &v[1], z = &v[2];
    } else {
        return std::nullopt;
    }
    if (!x->is_number() || !y->is_number() || !z->is_number()) return std::nullopt;
    return Point3{x->get<double>(), y->get<double>(), z->get<double>()};
}

// Each optional field: null means absent; a value of the wrong kind fails the record.
bool read_text(const json& v, std::optional<std::string>& out) {
    // The comma expression clears out first and then yields true, so null counts as a successful
    // read.
    if (v.is_null()) return out = std::nullopt, true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}
// Fills out only after the last element has passed, so a wrong element leaves it untouched. An
// empty array gives a present, empty vector, unlike null, and the length is not checked.
bool read_numbers(const json& v, std::optional<std::vector<double>>& out) {
    if (v.is_null()) return out = std::nullopt, true;
    if (!v.is_array()) return false;
    std::vector<double> values;
    for (const auto& e : v) {
        if (!e.is_number()) return false;
        values.push_back(e.get<double>());
    }
    out = std::move(values);
    return true;
}
bool read_number(const json& v, std::optional<double>& out) {
    if (v.is_null()) return out = std::nullopt, true;
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}
// Takes any kind, so it has no failure to report. Null needs its own branch, else the optional
// would hold a JSON null and differ from an absent value.
void read_any(const json& v, std::optional<json>& out) {
    if (v.is_null()) {
        out = std::nullopt;
    } else {
        out = v;
    }
}

}  // namespace

// A value comes back in every case, with a key even for a field that is null; the matrix is
// written as one flat array in stored order.
std::optional<json> serialize_georeference(const processing::GeoReference& g) {
    json o = json::object();
    o["map_unit_scale"] = g.map_unit_scale ? number<json>(*g.map_unit_scale) : json(nullptr);
    o["crs_name"] = opt_text<json>(g.crs_name);
    o["geodetic_datum"] = opt_text<json>(g.geodetic_datum);
    o["vertical_datum"] = opt_text<json>(g.vertical_datum);
    o["map_projection"] = opt_text<json>(g.map_projection);
    o["crs_description"] = opt_text<json>(g.crs_description);
    o["map_zone"] = opt_text<json>(g.map_zone);
    o["map_unit"] = opt_text<json>(g.map_unit);
    o["source"] = opt_text<json>(g.source);
    o["eastings"] = number<json>(g.eastings);
    o["northings"] = number<json>(g.northings);
    o["orthogonal_height"] = number<json>(g.orthogonal_height);
    o["x_axis_abscissa"] = number<json>(g.x_axis_abscissa);
    o["x_axis_ordinate"] = number<json>(g.x_axis_ordinate);
    o["scale"] = number<json>(g.scale);
    o["rotation_degrees"] = number<json>(g.rotation_degrees);
    json m = json::array();
    for (double v : g.transform_matrix) m.push_back(number<json>(v));
    o["transform_matrix"] = std::move(m);
    return o;
}

ordered_json model_coordinates_page_form(const ModelCoordinates& c) { return build_form<ordered_json>(c); }
std::string serialize_model_coordinates(const ModelCoordinates& c) { return model_coordinates_page_form(c).dump(); }
json model_coordinates_value_form(const ModelCoordinates& c) { return build_form<json>(c); }

// Unknown keys are skipped. A missing optional key leaves its field empty, while the two shifts
// and hasRtcOffset must be there.
std::optional<ModelCoordinates> deserialize_model_coordinates(const json& value) {
    ModelCoordinates c;
    if (value.is_object()) {
        // The defaults, a zero shift and false, are also valid values, so flags are needed to tell
        // a missing key from a given one.
        bool shift = false, shift_ifc = false, rtc = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& k = it.key();
            const json& v = it.value();
            if (k == "originShift" || k == "originShiftIfc") {
                auto p = read_point(v);
                if (!p) return std::nullopt;
                (k == "originShift" ? c.origin_shift : c.origin_shift_ifc) = *p;
                (k == "originShift" ? shift : shift_ifc) = true;
            } else if (k == "hasRtcOffset") {
                if (!v.is_boolean()) return std::nullopt;
                c.has_rtc_offset = v.get<bool>();
                rtc = true;
            } else if (k == "meshCoordinateSpace") {
                if (!read_text(v, c.mesh_coordinate_space)) return std::nullopt;
            } else if (k == "siteTransform") {
                if (!read_numbers(v, c.site_transform)) return std::nullopt;
            } else if (k == "lengthUnitScale") {
                if (!read_number(v, c.length_unit_scale)) return std::nullopt;
            } else if (k == "georeferencing") {
                read_any(v, c.georeferencing);
            }
        }
        if (!shift || !shift_ifc || !rtc) return std::nullopt;
        return c;
    }
    // The array form goes by position, in the order of the struct's members, with null for an
    // absent optional: [[0,0,0],[0,0,0],null,null,1.0,false,null] is a full record.
    if (value.is_array()) {
        if (value.size() != 7) return std::nullopt;
        auto p0 = read_point(value[0]);
        auto p1 = read_point(value[1]);
        if (!p0 || !p1) return std::nullopt;
        c.origin_shift = *p0;
        c.origin_shift_ifc = *p1;
        // A failure part-way can return at once, as c is local and its half-filled state is
        // dropped.
        if (!read_text(value[2], c.mesh_coordinate_space) || !read_numbers(value[3], c.site_transform) ||
            !read_number(value[4], c.length_unit_scale) || !value[5].is_boolean())
            return std::nullopt;
        c.has_rtc_offset = value[5].get<bool>();
        read_any(value[6], c.georeferencing);
        return c;
    }
    return std::nullopt;
}

}  // namespace brisel::shell
