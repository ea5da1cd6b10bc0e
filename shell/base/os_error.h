#pragma once
// One wording for an operating-system failure wherever the shell shows one: the system's message
// followed by its code, e.g. "No such file or directory (os error 2)". A page or a log that meets
// the same failure in two commands then reads the same text.

#include <string>
#include <system_error>

#include "core/errors/core_error.h"

namespace brisel::shell {

std::string os_error_text(int errno_value);
// System and generic codes as above; any other category keeps its own message.
std::string os_error_text(const std::error_code& error);
// The system failure inside a core I/O error; other core errors keep their display form.
std::string os_error_text(const core::CoreError& error);

}  // namespace brisel::shell
