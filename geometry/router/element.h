#pragma once
// The road of one building element: choose its body representations by label, send every item
// through deduplication, mapped-item handling and item dispatch, join, clean and place the
// result, as one mesh or as one placed part per item.

#include <optional>
#include <string>
#include <vector>

#include "core/decoder/decoded_entity.h"
#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/mesh.h"
#include "geometry/router/element_part.h"

namespace brisel::geometry {

class GeometryRouter;

GeometryResult<Mesh> process_element(GeometryRouter& router, const core::DecodedEntity& element,
                                     core::EntityDecoder& decoder);
// The pipeline's form instances repeated mapped geometry; the openings road passes false.
GeometryResult<std::vector<ElementPart>> process_element_parts(GeometryRouter& router,
                                                               const core::DecodedEntity& element,
                                                               core::EntityDecoder& decoder,
                                                               bool allow_instancing = true);
// The element's parts in its own frame, before its placement (material layers are not sliced).
GeometryResult<std::vector<ElementPart>> process_element_parts_in_own_frame(GeometryRouter& router,
                                                                            const core::DecodedEntity& element,
                                                                            core::EntityDecoder& decoder);
GeometryResult<void> process_items_in_frame(GeometryRouter& router, std::vector<ElementPart>& parts,
                                            const core::DecodedEntity& element, core::EntityDecoder& decoder);
// None when the alignment processor does not handle the element.
std::optional<GeometryResult<Mesh>> process_alignment_element(GeometryRouter& router,
                                                              const core::DecodedEntity& element,
                                                              core::EntityDecoder& decoder);

// A product's Representation whose Representations list (attribute 2) holds its shapes: an
// IfcProductDefinitionShape, or the bare supertype IfcProductRepresentation that older exports
// write in its place (same attributes).
bool is_product_shape(core::IfcType type);

std::optional<std::string> representation_label(const core::DecodedEntity& representation);
bool is_accepted_representation(std::string_view label);
bool has_non_mapped_representation(const std::vector<core::DecodedEntity>& representations);

}  // namespace brisel::geometry
