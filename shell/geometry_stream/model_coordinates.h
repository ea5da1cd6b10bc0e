#pragma once
// The frame of a run's streamed positions: origin shift in page and IFC axes, origin mode, site
// placement, length unit scale, offset flag and georeferencing. Written in two JSON forms (the
// page's ordered form and the manifest's sorted value form) and read back tolerantly.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "processing/processor/types.h"

namespace brisel::shell {

struct Point3 {
    double x = 0, y = 0, z = 0;
    bool operator==(const Point3&) const = default;
};

struct ModelCoordinates {
    Point3 origin_shift;
    Point3 origin_shift_ifc;
    std::optional<std::string> mesh_coordinate_space;
    std::optional<std::vector<double>> site_transform;
    std::optional<double> length_unit_scale;
    bool has_rtc_offset = false;
    std::optional<nlohmann::json> georeferencing;
    bool operator==(const ModelCoordinates&) const = default;
};

ModelCoordinates model_coordinates_from_run(const processing::ProcessingResult& run);

// The georeferencing record as a dynamic value with snake_case keys.
std::optional<nlohmann::json> serialize_georeference(const processing::GeoReference& geo);

// Page form: all seven keys in declaration order, absent values as null.
nlohmann::ordered_json model_coordinates_page_form(const ModelCoordinates& c);
std::string serialize_model_coordinates(const ModelCoordinates& c);
// Value form for manifest.json (keys sorted).
nlohmann::json model_coordinates_value_form(const ModelCoordinates& c);

// Object or seven-element array; nothing on any mismatch.
std::optional<ModelCoordinates> deserialize_model_coordinates(const nlohmann::json& value);

}  // namespace brisel::shell
