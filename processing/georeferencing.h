#pragma once
// Where a model sits on the earth: a map conversion with its projected CRS, else the
// georeferencing property sets, else the site's reference latitude and longitude.
//
//   if (auto geo = extract_georeferencing(bytes)) json j = serialize_georeference(*geo);

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "core/errors/core_error.h"
#include "core/parser/entity_index.h"
#include "core/types/ifc_type.h"
#include "core/util/mapped_file.h"

namespace brisel::processing {

struct GeoReference {
    std::optional<std::string> crs_name;
    std::optional<std::string> geodetic_datum;
    std::optional<std::string> vertical_datum;
    std::optional<std::string> map_projection;
    double eastings = 0.0;
    double northings = 0.0;
    double orthogonal_height = 0.0;
    double x_axis_abscissa = 1.0;
    double x_axis_ordinate = 0.0;
    double scale = 1.0;
    double rotation_degrees = 0.0;
    std::array<double, 16> transform_matrix{};  // model to map, column-major
    std::optional<std::string> crs_description;
    std::optional<std::string> map_zone;
    std::optional<std::string> map_unit;
    std::optional<double> map_unit_scale;  // metres per map unit
    std::optional<std::string> source;     // "mapConversion", "ePSetMapConversion" or "siteLocation"
};

// What the reader gathers before the record is built.
struct MapConversionValues {
    std::optional<double> map_unit_scale;
    std::optional<std::string> crs_name, crs_description, geodetic_datum, vertical_datum, map_projection, map_zone,
        map_unit;
    double eastings = 0.0, northings = 0.0, orthogonal_height = 0.0;
    double x_axis_abscissa = 1.0, x_axis_ordinate = 0.0, scale = 1.0;
    std::uint8_t source = 0;  // 0 map conversion, 1 property sets, 2 site location
};

// Candidate records are (express id, type) of every IFCSITE, IFCPROPERTYSET, IFCPROJECTEDCRS and
// IFCMAPCONVERSION in file order. Fails only when a record that must be read does not decode.
core::CoreResult<std::optional<MapConversionValues>> read_georeference(
    core::EntityDecoder& decoder, const std::vector<std::pair<std::uint32_t, core::IfcType>>& candidates);

GeoReference build_georeference(const MapConversionValues& values);

// An IfcCompoundPlaneAngleMeasure (degrees, minutes, seconds, optional millionths) in degrees.
std::optional<double> compound_angle_degrees(const core::DecodedEntity& entity, std::size_t attribute);

// Indexes the file on its own and reads its georeferencing; failures give none.
std::optional<GeoReference> extract_georeferencing(std::string_view bytes);
// The same from the index a run already built over these bytes (read only); without a usable
// index it scans as above. `pages`, when the bytes are mapped, gets back what the walk has read.
std::optional<GeoReference> extract_georeferencing(std::string_view bytes,
                                                   const std::shared_ptr<const core::EntityIndex>& index,
                                                   const core::MappedPages& pages = {});

// The records the georeferencing reads: every site, property set, projected CRS and map
// conversion, as (#id, type) in file order.
using GeoreferenceCandidates = std::vector<std::pair<std::uint32_t, core::IfcType>>;
// The type of a record named `type_name` if the georeferencing reads it, else an unknown type.
core::IfcType georeference_candidate_type(std::string_view type_name);
// As above, from the candidates the run's own scan collected over these bytes, so no pass over
// the file is made; without a usable index it scans as the first form.
std::optional<GeoReference> extract_georeferencing_from_scan(std::string_view bytes,
                                                             const std::shared_ptr<const core::EntityIndex>& index,
                                                             const GeoreferenceCandidates& candidates);

// Dynamic JSON object (keys sorted); absent optional fields left out, non-finite numbers null.
nlohmann::json serialize_georeference(const GeoReference& geo);

}  // namespace brisel::processing
