/*
 * Decodes entity records out of a text view and keeps the results by id. An id is looked up in the
 * cache, then in the index, which is built on first need; the span found there is checked, parsed
 * and turned into attribute values, and the entity is cached before it is returned. The cached
 * copy and the returned one share one attribute list. Decoding failures travel back as CoreResult
 * errors, whereas type_of, span_of and record_of answer with none or an empty view.
 */
#include "core/decoder/entity_decoder.h"

#include <algorithm>
#include <string>

#include "core/parser/tokenizer.h"
#include "core/util/utf8_lossy.h"

namespace brisel::core {
namespace {

constexpr std::size_t kPreviewBytes = 100;

std::string not_found(std::uint32_t id) { return "Entity #" + std::to_string(id) + " not found"; }

}  // namespace

EntityDecoder::EntityDecoder(std::string_view content) : content_(content) {}

EntityDecoder::EntityDecoder(std::string_view content, std::shared_ptr<const EntityIndex> index)
    : content_(content), index_(std::move(index)) {}

void EntityDecoder::build_index() {
    // An index given by the creator is kept, and once one is present further calls cost only this
    // test.
    if (!index_) index_ = build_entity_index(content_);
}

const std::shared_ptr<const EntityIndex>& EntityDecoder::index() {
    build_index();
    return index_;
}

std::optional<EntitySpan> EntityDecoder::span_of(std::uint32_t id) {
    build_index();
    return index_span(*index_, id);
}

std::string_view EntityDecoder::record_of(std::uint32_t id) {
    const auto span = span_of(id);
    // The index may come from a caller: never trust a span to lie inside the content.
    if (!span || span->start > span->end || span->end > content_.size()) return {};
    return content_.substr(span->start, span->end - span->start);
}

CoreResult<ParsedEntity> EntityDecoder::parse_span(std::uint64_t start, std::uint64_t end, const char* op) const {
    const std::uint64_t len = content_.size();
    // Requiring start <= end also keeps the subtraction below from wrapping: (10, 5) is refused
    // here instead of becoming a huge unsigned length.
    if (!(start <= end && end <= len)) {
        return core_fail(ParseFailure::SpanOutsideContent, std::string(op) + ": invalid byte span (" +
                                                               std::to_string(start) + ", " + std::to_string(end) +
                                                               ") for content length " + std::to_string(len));
    }
    const std::string_view record = content_.substr(start, end - start);
    auto parsed = parse_entity(record);
    if (!parsed) {
        // The cut counts bytes and can fall inside a multibyte character; utf8_lossy makes the
        // preview well formed again.
        const std::string preview = utf8_lossy(record.substr(0, std::min<std::size_t>(record.size(), kPreviewBytes)));
        const auto* inner = parsed.error().get_if<ParseError>();
        // Only an out-of-range real keeps its own cause; other parse failures are reported as
        // RecordSyntax, with their detail left to the message.
        const ParseFailure cause = inner && inner->cause == ParseFailure::RealOutOfRange ? ParseFailure::RealOutOfRange
                                                                                         : ParseFailure::RecordSyntax;
        return core_fail(cause, "Failed to parse entity: " + parsed.error().debug_string() + ", input: " + preview);
    }
    return parsed;
}

DecodedEntity EntityDecoder::build_entity(const ParsedEntity& parsed) {
    DecodedEntity::Attributes values;
    values.reserve(parsed.attributes.size());
    // One value per token in the same order, so attribute i of the entity is argument i of the
    // record.
    for (const Token& t : parsed.attributes) values.push_back(AttributeValue::from_token(t));
    return DecodedEntity(parsed.id, parsed.type, std::move(values));
}

CoreResult<DecodedEntity> EntityDecoder::decode_at(std::uint64_t start, std::uint64_t end) {
    auto parsed = parse_span(start, end, "decode_at");
    if (!parsed) return tl::unexpected(std::move(parsed).error());
    // A span carries no id, so the cache can only be asked after parsing.
    if (const DecodedEntity* cached = entity_cache_.find(parsed->id)) return *cached;
    DecodedEntity entity = build_entity(*parsed);
    // Stored under the id the record itself states, not one passed in by a caller.
    entity_cache_.insert_or_assign(entity.id, entity);
    return entity;
}

CoreResult<DecodedEntity> EntityDecoder::decode_at_uncached(std::uint64_t start, std::uint64_t end) const {
    auto parsed = parse_span(start, end, "decode_at_uncached");
    if (!parsed) return tl::unexpected(std::move(parsed).error());
    return build_entity(*parsed);
}

CoreResult<DecodedEntity> EntityDecoder::decode_by_id(std::uint32_t id) {
    // A hit returns before span_of, so it neither needs nor builds the index.
    if (const DecodedEntity* cached = entity_cache_.find(id)) return *cached;
    const auto span = span_of(id);
    if (!span) return core_fail(ParseFailure::EntityNotFound, not_found(id));
    return decode_at(span->start, span->end);
}

std::optional<IfcType> EntityDecoder::type_of(std::uint32_t id) {
    if (const DecodedEntity* cached = entity_cache_.find(id)) return cached->ifc_type;
    const std::string_view record = record_of(id);
    // Covers an id that is not indexed, a span outside the content and an empty span alike.
    if (record.empty()) return std::nullopt;
    return parse_record_type(record);
}

CoreResult<std::optional<DecodedEntity>> EntityDecoder::decode_optional_by_id(const AttributeValue& value) {
    const auto id = value.as_entity_ref();
    // No reference is a success that holds none, so callers must test the result first and the
    // optional inside it second.
    if (!id) return std::optional<DecodedEntity>{};
    auto e = decode_by_id(*id);
    if (!e) return tl::unexpected(std::move(e).error());
    return std::optional<DecodedEntity>(std::move(*e));
}

namespace {

// The entities a list's references name, each decoded by `decode`; entries that are no
// reference are passed over, and the first error ends the list.
CoreResult<std::vector<DecodedEntity>> decode_refs(EntityDecoder& dec, const AttributeValue& value,
                                                   CoreResult<DecodedEntity> (EntityDecoder::*decode)(std::uint32_t)) {
    const AttributeValue::List* items = value.as_list();
    if (!items) return core_fail("Expected list");
    std::vector<DecodedEntity> out;
    out.reserve(items->size());
    for (const AttributeValue& item : *items) {
        const auto id = item.as_entity_ref();
        if (!id) continue;
        auto e = (dec.*decode)(*id);
        // A failure discards the entities gathered so far, but those that were cached on the way
        // stay cached.
        if (!e) return tl::unexpected(std::move(e).error());
        out.push_back(std::move(*e));
    }
    return out;
}

}  // namespace

CoreResult<std::vector<DecodedEntity>> EntityDecoder::decode_ref_list(const AttributeValue& value) {
    return decode_refs(*this, value, &EntityDecoder::decode_by_id);
}

CoreResult<std::vector<DecodedEntity>> EntityDecoder::decode_lean_ref_list(const AttributeValue& value) {
    // Entities may come back with bits set in omitted, so a reader has to ask omits() before
    // taking an empty List at face value.
    return decode_refs(*this, value, &EntityDecoder::decode_lean_by_id);
}

void EntityDecoder::clear_caches() {
    // Entities handed out earlier stay valid, since each holds its own reference to the attribute
    // list.
    entity_cache_.clear();
    point_cache_.clear();
    placement_cache_.clear();
}

std::optional<PlacementMatrix> EntityDecoder::cached_placement(std::uint32_t id) const {
    // The matrix is returned by value, so later changes to the cache do not reach the caller's
    // copy.
    if (auto it = placement_cache_.find(id); it != placement_cache_.end()) return it->second;
    return std::nullopt;
}

}  // namespace brisel::core
