#include "core/util/decimal_parse.h"

#include <cmath>
#include <limits>
#include <system_error>

#include <fast_float/fast_float.h>

namespace brisel::core {

std::size_t parse_decimal_prefix(const char* first, const char* last, double& out) {
    if (first >= last) return 0;
    const char* p = first;
    if (*p == '+') {
        ++p;
        // "+-1" is not a number.
        if (p == last || *p == '-') return 0;
    }
    double v = 0.0;
    const auto r = fast_float::from_chars(p, last, v);
    if (r.ptr == p) return 0;
    if (r.ec == std::errc::result_out_of_range) {
        // Older fast_float versions flag range errors; the value we want is still the rounded one.
        const bool neg = *p == '-';
        if (std::fabs(v) >= 1.0 || v == 0.0) {
            // Decide by the exponent sign: huge magnitudes overflow, tiny ones underflow.
            bool tiny = false;
            for (const char* q = p; q < r.ptr; ++q) {
                if (*q == 'e' || *q == 'E') {
                    tiny = (q + 1 < r.ptr && q[1] == '-');
                    break;
                }
            }
            v = tiny ? (neg ? -0.0 : 0.0)
                     : (neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        }
    } else if (r.ec != std::errc()) {
        return 0;
    }
    out = v;
    return static_cast<std::size_t>(r.ptr - first);
}

}  // namespace brisel::core
