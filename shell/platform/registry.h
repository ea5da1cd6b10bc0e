#pragma once
// A per-user key/value store standing in for the Windows per-user registry: keys are
// backslash-separated paths ("SOFTWARE\Classes\.ifc"), each holding named string values; the
// default value has the empty name. Everything lives in one JSON file that is re-read on every
// call (another process may have written it) and replaced atomically on every write.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace brisel::shell::platform {

class Registry {
public:
    // No file: every call fails, as a registry that cannot be opened would.
    explicit Registry(std::optional<std::filesystem::path> file);

    // The string value `name` ("" = default value) of `key`; fails when the key or value is missing.
    tl::expected<std::string, std::string> query_string(const std::string& key, const std::string& name) const;
    bool key_exists(const std::string& key) const;
    // Creates the key when missing, then sets the value.
    tl::expected<void, std::string> set_string(const std::string& key, const std::string& name,
                                               const std::string& value);
    tl::expected<void, std::string> set_default_value(const std::string& key, const std::string& value) {
        return set_string(key, "", value);
    }
    // Removes the key and every key below it; a missing key is not an error.
    tl::expected<void, std::string> delete_tree(const std::string& key);

    const std::optional<std::filesystem::path>& file() const { return file_; }

private:
    std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
};

}  // namespace brisel::shell::platform
