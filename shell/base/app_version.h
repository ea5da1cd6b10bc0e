#pragma once
// The program's version text, set once during setup and read by telemetry.

#include <string>

namespace brisel::shell {

inline constexpr const char* kPackageVersion = "2.2.2";

// Sets the text once; a later call keeps the first value.
void set_app_version(std::string version);
// "0.0.0" while unset.
std::string app_version();

}  // namespace brisel::shell
