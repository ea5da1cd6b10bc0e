#pragma once
// Small hand-written IFC records for the profile and curve tests: decode them by id.

#include <cstdio>
#include <string>
#include <vector>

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

// The records that make solid #(id + 5) the body of opening element #(id + 8), placed by #5.
inline std::string opening_element_records(int id) {
    const auto n = [&](int k) { return "#" + std::to_string(id + k); };
    return n(6) + "=IFCSHAPEREPRESENTATION($,'Body','SweptSolid',(" + n(5) + "));\n" + n(7) +
           "=IFCPRODUCTDEFINITIONSHAPE($,$,(" + n(6) + "));\n" + n(8) + "=IFCOPENINGELEMENT('o',$,$,$,$,#5," + n(7) +
           ",$,$);\n";
}

// The ids of n opening elements written 20 ids apart from #100: #108, #128, ...
inline std::vector<std::uint32_t> opening_element_ids(std::size_t n) {
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back(static_cast<std::uint32_t>(108 + 20 * i));
    return ids;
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
