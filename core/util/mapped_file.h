#pragma once
// A whole input file held through a read-only memory mapping. An empty file is a valid, empty
// input (no mapping is made for it).
//
// Every page of the mapping a pass has read stays resident (and counts in the process's RSS)
// until the mapping ends. `pages()` hands out a view through which long passes give pages back
// behind them; the bytes stay the same, a later read takes them from the page cache again.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/errors/core_error.h"

namespace brisel::core {

// The resident pages of one read-only file mapping. Like a string_view it holds nothing: it is
// valid while its MappedFile is open. A default one (bytes not mapped) never does anything.
class MappedPages {
public:
    MappedPages() = default;
    // Drops the pages that lie wholly inside `part` and inside the mapping. Whatever of `part`
    // lies outside the mapping (heap bytes, another file) is left alone.
    void release(std::string_view part) const noexcept;
    void release_all() const noexcept { release({data_, size_}); }
    bool maps(std::string_view part) const noexcept;  // `part` lies wholly inside the mapping
    bool empty() const noexcept { return size_ == 0; }

private:
    friend class MappedFile;
    MappedPages(const char* data, std::size_t size) : data_(data), size_(size) {}
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Keeps the resident pages of one mapping within a budget while it lives, for passes that read
// records all over the file (none of them can tell which pages it will not read again): a thread
// looks at the process's file-backed resident size every few milliseconds and gives the whole
// mapping back once that has grown by more than the budget. With empty pages it does nothing.
class ResidentPageCap {
public:
    ResidentPageCap(MappedPages pages, std::size_t budget_bytes);
    ~ResidentPageCap();
    ResidentPageCap(const ResidentPageCap&) = delete;
    ResidentPageCap& operator=(const ResidentPageCap&) = delete;

    std::uint64_t releases() const;  // times the mapping was given back so far
    void set_budget(std::size_t budget_bytes) noexcept;

private:
    void watch();
    MappedPages pages_;
    std::atomic<std::size_t> budget_{0};
    int statm_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable stop_signal_;
    bool stop_ = false;
    std::uint64_t releases_ = 0;
    std::thread thread_;
};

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
    MappedPages pages() const { return {static_cast<const char*>(data_), size_}; }

private:
    void release();
    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace brisel::core
