#pragma once
// Small hand-written IFC records for the profile and curve tests: decode them by id.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/decoder/entity_decoder.h"
#include "geometry/errors.h"
#include "geometry/readers/profile_processor.h"

namespace brisel::geometry::testing {

class StepFixture {
public:
    // `records` is the text of the DATA section: one "#id=TYPE(...);" per line.
    explicit StepFixture(std::string records, double plane_angle = 1.0, double length_scale = 1.0)
        : text_("ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n" + std::move(records) + "\nENDSEC;\nEND-ISO-10303-21;\n"),
          dec_(text_) {
        dec_.set_plane_angle_to_radians(plane_angle);
        dec_.set_length_unit_scale(length_scale);
    }

    core::DecodedEntity entity(std::uint32_t id) {
        auto e = dec_.decode_by_id(id);
        EXPECT_TRUE(e.has_value()) << "fixture entity #" << id;
        return e ? *e : core::DecodedEntity(0, core::IfcType(), {});
    }
    core::EntityDecoder& decoder() { return dec_; }

private:
    std::string text_;
    core::EntityDecoder dec_;
};

// A STEP real: shortest round-trip digits, with the decimal point STEP needs.
inline std::string step_real(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".";
    return s;
}

inline ProfileProcessor processor_at(int detail) {
    ProfileProcessor p;
    p.detail = static_cast<DetailLevel>(detail);
    return p;
}

// The message of a failed result, or "ok".
template <class T>
std::string message_of(const GeometryResult<T>& r) {
    return r ? std::string("ok") : r.error().to_string();
}

}  // namespace brisel::geometry::testing
