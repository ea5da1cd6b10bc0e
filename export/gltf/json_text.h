#pragma once
// Minimal compact JSON text builder: the document fixes its own key order, so keys are written
// in the order the caller emits them. Non-finite numbers become null.

#include <cstdint>
#include <string>
#include <string_view>

namespace brisel::exporter {

class JsonText {
public:
    JsonText& begin_object();
    JsonText& end_object();
    JsonText& begin_array();
    JsonText& end_array();
    JsonText& key(std::string_view k);
    JsonText& value(std::string_view s);
    JsonText& value(const char* s) { return value(std::string_view(s)); }
    JsonText& value(std::uint64_t v);
    JsonText& value(bool b);
    JsonText& value_f32(float v);
    JsonText& value_f64(double v);
    std::string take() { return std::move(out_); }
    const std::string& text() const { return out_; }

private:
    void separator();
    std::string out_;
    bool need_comma_ = false;
};

}  // namespace brisel::exporter
