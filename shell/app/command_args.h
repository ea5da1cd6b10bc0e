#pragma once
// Decoding of a command's arguments from the invoke payload. Every failure is the full text the
// page receives: "invalid args `{key}` for command `{command}`: {reason}".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "shell/platform/invoke.h"

namespace brisel::shell {

template <class T>
using ArgResult = tl::expected<T, std::string>;

class ArgReader {
public:
    ArgReader(std::string_view command, const platform::InvokeRequest& request)
        : command_(command), request_(request) {}

    ArgResult<std::string> text(std::string_view key) const;
    ArgResult<bool> boolean(std::string_view key) const;
    ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ArgResult<std::optional<bool>> optional_boolean(std::string_view key) const;
    ArgResult<std::uint32_t> id(std::string_view key) const;
    ArgResult<std::uint64_t> u64(std::string_view key) const;
    ArgResult<std::vector<std::uint32_t>> id_list(std::string_view key) const;
    ArgResult<std::vector<std::uint8_t>> byte_array(std::string_view key) const;

private:
    // The value under `key`: nullptr when missing (and `required` is false), or the failure text.
    ArgResult<const nlohmann::json*> lookup(std::string_view key, bool required) const;
    std::string fail(std::string_view key, const std::string& reason) const;

    std::string_view command_;
    const platform::InvokeRequest& request_;
};

}  // namespace brisel::shell
