#include "shell/platform/reply_encoding.h"

#include <zlib.h>

namespace brisel::shell::platform {

std::optional<std::string> deflated_reply(const InvokeRequest& request, const Bytes& body) {
    if (body.size() < kDeflateMinBytes) return std::nullopt;
    const auto offer = request.header(kAcceptEncodingHeader);
    if (!offer || *offer != kDeflate) return std::nullopt;
    // Level 1: the reply should leave sooner, not be as small as it can be.
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, body.data(), static_cast<uLong>(body.size()), 1) != Z_OK)
        return std::nullopt;
    if (size >= body.size()) return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace brisel::shell::platform
