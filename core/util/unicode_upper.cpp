/*
 * Upper-cases UTF-8 text, with a byte loop for pure ASCII and ICU for the rest. The text is cut at
 * ill-formed sequences: each well-formed run goes through icu_upper and the bad bytes between runs
 * are copied as they are. If ICU fails on a run, only its ASCII letters are raised.
 */
#include "core/util/unicode_upper.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace brisel::core {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

namespace {

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    // Bytes of 0x80 and above stay untouched, which lets this serve as the fallback for non-ASCII
    // runs.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Upper-cases one well-formed UTF-8 run with ICU.
bool icu_upper(std::string_view run, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) return false;
    // Upper-casing grows a text at most threefold (one code unit to three).
    std::string buf(run.size() * 3 + 4, '\0');
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToUpper(map.get(), buf.data(), static_cast<int32_t>(buf.size()), run.data(),
                                     static_cast<int32_t>(run.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU returns the full length it needs, so the second call gets that size plus
        // room for a terminator.
        buf.assign(static_cast<std::size_t>(n) + 1, '\0');
        // ICU functions return at once when status already holds a failure.
        status = U_ZERO_ERROR;
        n = ucasemap_utf8ToUpper(map.get(), buf.data(), static_cast<int32_t>(buf.size()), run.data(),
                                 static_cast<int32_t>(run.size()), &status);
    }
    if (U_FAILURE(status)) return false;
    out.append(buf.data(), static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::string unicode_upper(std::string_view utf8) {
    if (is_ascii(utf8)) return ascii_upper(utf8);
    // Split into well-formed runs and single ill-formed bytes, so bad bytes pass through unchanged
    // whatever ICU would do with them.
    std::string out;
    out.reserve(utf8.size() + 8);
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const int32_t len = static_cast<int32_t>(utf8.size());
    int32_t i = 0, run_start = 0;
    auto flush = [&](int32_t end) {
        // The run is empty when the text starts with a bad sequence or two of them are adjacent.
        if (end > run_start) {
            std::string_view run(utf8.data() + run_start, static_cast<std::size_t>(end - run_start));
            if (!icu_upper(run, out)) out.append(ascii_upper(run));
        }
    };
    while (i < len) {
        int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0) {
            // The pending run goes out first to keep the order. For 61 FF 62, flush(1) writes A,
            // FF is copied, run_start becomes 2, and the last flush writes B.
            flush(at);
            out.append(utf8.data() + at, static_cast<std::size_t>(i - at));
            run_start = i;
        }
    }
    flush(len);
    return out;
}

}  // namespace brisel::core
