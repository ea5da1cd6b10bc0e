#pragma once
// What a pipeline run takes and gives: options, the mesh sink, the output mesh record, instance
// records and the run's result.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/parser/entity_index.h"
#include "core/util/mapped_file.h"
#include "core/util/shared_text.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "processing/diagnostics_summary.h"
#include "processing/style/color.h"
#include "processing/georeferencing.h"
#include "processing/style/style_index.h"
#include "processing/processor/router_bridge.h"

namespace brisel::processing {

// An element's property sets, rendered as name -> value text.
using PropertyMap = std::map<std::string, std::string>;

// Role of a mesh; the values are the bytes stored with it.
enum class MeshRole : std::uint8_t {
    Element = 0,        // element geometry
    UnusedTypeMap = 1,  // representation map of a type no element maps
    UsedTypeMap = 2,    // representation map of a type that elements map
    LayerPart = 3,      // part of an element with a material layer usage
};

struct MeshData {
    std::uint32_t express_id = 0;
    std::string ifc_type;          // CamelCase, "IfcWall"
    std::vector<float> positions;  // x, y, z per vertex, metres, relative to origin
    std::vector<float> normals;    // as many values as positions
    std::vector<std::uint32_t> indices;
    Color color;
    std::array<double, 3> origin{};
    // Texts from the file, shared with every other record that carries them.
    core::SharedText global_id;
    core::SharedText name;
    core::SharedText layer;
    std::optional<PropertyMap> properties;
    core::SharedText part_name;
    std::optional<std::uint32_t> item_id;
    MeshRole mesh_role = MeshRole::Element;
    std::optional<geometry::MappedInstance> instance;
    std::optional<geometry::RowMajorMatrix> transform;
    std::optional<std::array<float, 6>> local_bounds;
    std::optional<std::vector<float>> uvs;
    std::optional<geometry::TextureImage> texture;
};

// A placed occurrence of mapped geometry handed back without triangles.
struct InstanceOccurrence {
    geometry::RowMajorMatrix transform{};
    Color color;
    geometry::InstanceSource instance_key = 0;
    core::SharedText global_id, name, layer;
    std::string ifc_type;
    std::uint32_t express_id = 0;
};

struct InstanceRecord {
    std::array<float, 16> transform{};  // relative to the source mesh, row by row
    Color color;
    geometry::InstanceSource instance_key = 0;
    core::SharedText global_id, name, layer;
    std::string ifc_type;
    std::uint32_t express_id = 0;
    std::uint32_t source_express_id = 0;
};

inline constexpr std::uint64_t kWholeModel = std::numeric_limits<std::uint64_t>::max();

// Which doors and windows a run leaves out: none; every one, with no opening cut; or those
// without glazing, with the openings they fill.
enum class FillingMode : std::uint8_t { KeepAll, OmitAll, OmitUnglazed };

struct ProcessingOptions {
    std::uint64_t batch_min = 128;
    std::uint64_t batch_max = 2048;
    std::shared_ptr<const core::EntityIndex> entity_index;
    std::shared_ptr<const std::atomic<bool>> cancel;
    geometry::DetailLevel detail = geometry::kDefaultDetailLevel;
    bool sort_by_priority = false;
    bool extract_properties = false;
    bool collect_layers = false;
    bool collect_metadata = false;
    bool instancing = false;
    bool plan_mapped_instances = false;
    FillingMode fillings = FillingMode::KeepAll;
    // Set when the bytes are a file mapping: the run then gives back the mapping's resident pages
    // behind its passes (only pages of the bytes themselves, never of other memory).
    core::MappedPages input_pages;
    // Hosts with a twin (same representation, same openings below their placement) are cut once
    // in their own frame; off, every host is cut in the model frame.
    bool reuse_host_cuts = true;
    // Every cut of a host with a twin is also made in the model frame and compared (slow).
    bool check_host_cuts = false;
};

// Receives the run's meshes in entity order, on the calling thread, never with an empty slice.
// `processed` counts the geometry entities handled through the current chunk, `total` those of
// the run.
class MeshSink {
public:
    virtual ~MeshSink() = default;
    virtual void accept_batch(std::span<const MeshData> batch, std::uint64_t processed, std::uint64_t total) = 0;
};

class NullSink final : public MeshSink {
public:
    void accept_batch(std::span<const MeshData>, std::uint64_t, std::uint64_t) override {}
};

struct PipelinePhaseTimings {
    std::uint64_t entity_scan_ms = 0;
    std::uint64_t lookup_ms = 0;
    std::uint64_t preprocess_ms = 0;
    std::uint64_t parse_ms = 0;
    std::uint64_t geometry_ms = 0;
    std::uint64_t total_ms = 0;
    // After `total_ms`, before the call returns: the georeferencing read and handing the run's
    // large structures off to be freed.
    std::uint64_t georeferencing_ms = 0;
    std::uint64_t release_ms = 0;
    // From the run's start to its first sink call (0 when there was none).
    std::uint64_t first_batch_ms = 0;
};

// Elements that yielded no mesh for one reason.
struct ElementFailureCount {
    std::string reason;  // e.g. "Placement cycle detected at #<id>"
    std::uint64_t count = 0;
    std::uint32_t first_element = 0;  // the lowest express id among them
    std::string first_error;          // that element's error text
    bool operator==(const ElementFailureCount&) const = default;
};

// How an element that still yields output differs from what its file wrote.
enum class ElementNoteKind : std::uint8_t {
    Lost,   // meshing left a part out: faces listed again, a placement chain cut at the depth
            // limit, a mapped item's part that failed (the text is the detail)
    Input,  // the input was read in place of what was written or left out: a coordinate that is
            // no number read as 0, face-set triangles with invalid indices dropped
};

struct ElementNoteCount {
    ElementNoteKind kind = ElementNoteKind::Lost;
    ElementFailureCount count;
    bool operator==(const ElementNoteCount&) const = default;
};

struct ProcessingResult {
    std::optional<double> length_unit_scale;
    std::optional<GeoReference> georeferencing;
    std::string schema_version = "IFC2X3";
    std::array<double, 3> origin_shift{};
    bool has_rtc_offset = false;
    std::uint64_t total_entities = 0;
    std::uint64_t geometry_entities = 0;
    std::vector<MeshData> meshes;
    std::vector<InstanceRecord> instances;
    std::string mesh_coordinate_space = "raw_ifc";
    std::optional<std::array<double, 16>> site_transform;
    std::optional<std::array<double, 16>> building_transform;
    std::optional<GeometryDiagnostics> diagnostics;
    std::uint64_t mesh_count = 0;
    std::uint64_t vertex_count = 0;
    std::uint64_t triangle_count = 0;
    PipelinePhaseTimings timings;
    std::uint64_t total_csg_failures = 0;
    std::uint64_t products_with_failures = 0;
    std::uint64_t backstop_count = 0;
    std::uint64_t point_cache_hits = 0;
    std::uint64_t point_cache_misses = 0;
    // Set when the run stopped early on its cancel flag: the result covers the chunks finished
    // before that and must not be taken for the whole model.
    bool cancelled = false;
    // What is wrong with the input itself, in the order found: not a STEP file carrying IFC, a
    // record head without '=', a comment or record never closed that swallowed the rest
    // ("unterminated comment at byte N"), a file that ends early, project units that cannot be
    // read. Empty for a sound file.
    std::vector<std::string> scan_errors;
    // Records left out because an earlier record has the same #id (the first one is kept).
    std::uint64_t duplicate_ids = 0;
    // Elements that failed (no mesh, or output that was not finite and was dropped), by reason.
    std::uint64_t failed_elements = 0;
    std::vector<ElementFailureCount> element_failures;
    // What elements that still yield output lost, or had read in place of what was written, by
    // kind (Lost first) and reason, each with the lowest element id and its text.
    std::vector<ElementNoteCount> element_notes;
};

// The notes of one kind, most frequent first, and how many of that kind were counted.
std::vector<ElementFailureCount> element_notes_of(const ProcessingResult& result, ElementNoteKind kind);
std::uint64_t element_note_total(const ProcessingResult& result, ElementNoteKind kind);

}  // namespace brisel::processing
