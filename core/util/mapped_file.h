#pragma once
// A whole input file held through a read-only memory mapping. An empty file is a valid, empty
// input (no mapping is made for it).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"

namespace brisel::core {

class MappedFile {
public:
    static CoreResult<MappedFile> open(const std::string& path);

    MappedFile() = default;
    MappedFile(MappedFile&& o) noexcept;
    MappedFile& operator=(MappedFile&& o) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
    std::size_t size() const { return size_; }

private:
    void release();
    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace brisel::core
