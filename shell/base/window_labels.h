#pragma once
// Labels of the program's two windows, shared by start-up and the notice commands.

namespace brisel::shell {

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kEulaWindowLabel = "eula";

}  // namespace brisel::shell
