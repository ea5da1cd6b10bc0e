#pragma once
// The licence and data notice page, served for every request on the "eula" scheme.

#include <string_view>

#include "shell/platform/platform.h"

namespace brisel::shell {

extern const std::string_view EULA_PAGE_HTML;

// Status 200, "text/html; charset=utf-8", the page; whatever the address.
platform::SchemeResponse serve_eula_page(std::string_view uri);

}  // namespace brisel::shell
