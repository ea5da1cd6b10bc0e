#pragma once

// The second road of the invoke bridge's byte replies: a large reply is written to a memory file
// whose descriptor goes to the web view's process in one user message; the program's extension
// there (shell/page_extension) reads it into an ArrayBuffer and hands it to the bridge script
// under a token before the request is answered with an empty body naming that token. A page that
// did not get the buffer (no extension loaded) has its reply sent as a body, as before.

#include <cstddef>

namespace brisel::shell::platform {

// The request header with which the bridge offers the road, and the reply header naming the token
// under which the bytes were handed over.
inline constexpr const char* kAcceptDeliveryHeader = "X-Brisel-Accept-Delivery";
inline constexpr const char* kDeliveryHeader = "X-Brisel-Delivery";
inline constexpr const char* kDeliveryOffer = "fd";
// The user message's name (parameters: token, byte count; one descriptor) and the page's function
// that takes the buffer: __briselDeliver(token, buffer) -> true.
inline constexpr const char* kDeliveryMessage = "brisel-reply-bytes";
inline constexpr const char* kDeliverFunction = "__briselDeliver";
// Smaller replies travel as a body.
inline constexpr std::size_t kDeliveryMinBytes = 65536;
// Where the program looks for the extension: this folder next to its executable.
inline constexpr const char* kPageExtensionFolder = "web-extensions";

}  // namespace brisel::shell::platform
