// probe profile FILE ID [--detail L]: resolves one profile definition and prints its rings.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/decoder/entity_decoder.h"
#include "geometry/profiles/profile_resolution.h"
#include "tools/probe/probe.h"

namespace brisel::probe {
namespace {

using nlohmann::ordered_json;

// Starting from an explicit array makes an empty ring print as [] rather than null. Each point
// becomes an [x, y] pair in ring order.
ordered_json ring_json(const geometry::Ring2& ring) {
    ordered_json out = ordered_json::array();
    for (const geometry::Point2& p : ring) out.push_back({p.x, p.y});
    return out;
}

// Calls itself for each member, so a composite profile prints as a tree. The holes key is present
// even when empty, while members appears only when there are some.
ordered_json profile_json(const geometry::Profile2D& p) {
    ordered_json out;
    out["outer"] = ring_json(p.outer);
    out["holes"] = ordered_json::array();
    for (const geometry::Ring2& h : p.holes) out["holes"].push_back(ring_json(h));
    if (!p.members.empty()) {
        out["members"] = ordered_json::array();
        for (const geometry::Profile2D& m : p.members) out["members"].push_back(profile_json(m));
    }
    return out;
}

// Accepts the text only if all of it is a number that fits T. "12x" stops at the x and is refused,
// as are an empty string, "-3" and, for a 32-bit id, "5000000000". After a refusal out may already
// hold the leading digits, so callers must not use it.
template <class T>
bool parse_uint(const std::string& s, T& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int run_profile(const std::vector<std::string>& args) {
    std::string path;
    std::uint32_t id = 0;
    unsigned detail = 2;
    bool have_id = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--detail" && i + 1 < args.size()) {
            // The value is unsigned, so only the upper bound needs a test. This check also keeps
            // the later cast to DetailLevel within 0 to 4.
            if (!parse_uint(args[++i], detail) || detail > 4) {
                std::fprintf(stderr, "probe profile: --detail takes 0 to 4\n");
                return 2;
            }
        } else if (path.empty()) {
            path = args[i];
        } else if (!have_id) {
            std::string text = args[i];
            // Both "#42" and "42" name entity 42.
            if (!text.empty() && text[0] == '#') text.erase(0, 1);
            if (!parse_uint(text, id)) {
                std::fprintf(stderr, "probe profile: not an entity id: %s\n", args[i].c_str());
                return 2;
            }
            have_id = true;
        }
    }
    if (path.empty() || !have_id) {
        std::fprintf(stderr, "usage: probe profile FILE ID [--detail L]\n");
        return 2;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "probe profile: cannot read %s\n", path.c_str());
        return 1;
    }
    std::ostringstream buf;
    buf << in.rdbuf();
    // A named string declared before the decoder, so the text outlives it.
    const std::string content = buf.str();

    core::EntityDecoder dec(content);
    ordered_json out;
    out["id"] = id;
    out["detail"] = detail;
    auto entity = dec.decode_by_id(id);
    if (!entity) {
        out["error"] = entity.error().to_string();
        std::printf("%s\n", out.dump().c_str());
        return 1;
    }
    out["type"] = std::string(entity->ifc_type.name());
    geometry::ProfileProcessor processor;
    // Must be set before process_profile, which receives the detail level through the processor.
    processor.detail = static_cast<geometry::DetailLevel>(detail);
    auto profile = geometry::process_profile(processor, *entity, dec, 0);
    if (!profile) {
        out["error"] = profile.error().to_string();
        std::printf("%s\n", out.dump().c_str());
        return 1;
    }
    // Kept in a named variable because items() refers to the object it is called on, and a
    // temporary could be gone before the loop runs.
    const ordered_json rings = profile_json(*profile);
    // Lifts the ring keys to the top level, beside id, detail and type.
    for (const auto& [key, value] : rings.items()) out[key] = value;
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

}  // namespace

PROBE_COMMAND("profile", "FILE ID [--detail L]  resolve a profile definition and print its rings", run_profile);

}  // namespace brisel::probe
