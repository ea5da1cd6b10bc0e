#pragma once
// The per-user flag store: a folder under local application data holding the record that the
// licence and data notice was accepted ("eula-accepted") and the installation's id ("install-id").

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <tl/expected.hpp>

#include "shell/platform/platform.h"

namespace brisel::shell {

inline constexpr const char* kAppIdentifier = "com.tarnok.brisel";
inline constexpr const char* kEulaFlagFile = "eula-accepted";
inline constexpr const char* kInstallIdFile = "install-id";
inline constexpr const char* kLegacyInstallKey = "SOFTWARE\\Tarnok\\Brisel";
inline constexpr const char* kLegacyInstallValue = "InstallId";

struct FlagStoreError {
    std::error_code code;
    std::string text;
};

// Fixes the folder once (local data / "TARNOK" / "Brisel"); a later call keeps the first value.
void init_flag_store(const platform::Platform& app);
std::optional<std::filesystem::path> flag_store_dir();

bool is_eula_accepted();
// Writes "1" into eula-accepted, creating the folder first.
tl::expected<void, FlagStoreError> write_eula_flag();
// Copies an acceptance recorded by older versions in the per-application configuration folder.
void migrate_eula_flag(const platform::Platform& app);
// Settles the install id: keeps a non-empty file, else takes over the legacy registry value, else
// a new random UUID; the legacy registry key is removed in every case.
void ensure_install_id(platform::Platform& app);

// A new random version 4 UUID, hyphenated lower case.
std::string new_uuid_v4();

namespace testing {
// Forgets the folder so one process can run several start-ups.
void reset_flag_store();
}  // namespace testing

}  // namespace brisel::shell
