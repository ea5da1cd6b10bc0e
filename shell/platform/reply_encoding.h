#pragma once

// Byte replies of the invoke bridge (the model's shards above all) cross from this process to the
// page's in blocks of a few KiB, which makes their size the cost of a large model's load. When the
// page's bridge says it can inflate them, they travel deflated (a fifth of the size for shards);
// the bridge hands the page the original bytes, so no command's reply changes.

#include <optional>
#include <string>

#include "shell/platform/invoke.h"

namespace brisel::shell::platform {

// The request header with which the bridge offers to inflate, and the reply header that says a
// body was deflated (zlib format, as the page's DecompressionStream("deflate") reads it).
inline constexpr const char* kAcceptEncodingHeader = "X-Brisel-Accept-Encoding";
inline constexpr const char* kEncodingHeader = "X-Brisel-Encoding";
inline constexpr const char* kDeflate = "deflate";

// Smaller replies are sent as they are.
inline constexpr std::size_t kDeflateMinBytes = 1024;

// The deflated body for a byte reply to this request, or none when the request did not offer to
// inflate, the reply is small, or deflating would not make it smaller.
std::optional<std::string> deflated_reply(const InvokeRequest& request, const Bytes& body);

}  // namespace brisel::shell::platform
