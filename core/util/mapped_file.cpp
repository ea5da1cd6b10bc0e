#include "core/util/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace brisel::core {

namespace {
// File-backed (and shared) resident bytes of this process, from an open /proc/self/statm; 0 when
// it cannot be read.
std::uint64_t file_resident_bytes(int statm) {
    char text[128];
    const ssize_t n = ::pread(statm, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = '\0';
    // "size resident shared ...", in pages.
    char* p = text;
    for (int field = 0; field < 2; ++field) std::strtoull(p, &p, 10);
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return std::strtoull(p, nullptr, 10) * page;
}

tl::unexpected<CoreError> io_fail(int err) {
    return tl::unexpected<CoreError>(CoreError(IoError{std::error_code(err, std::generic_category())}));
}
}  // namespace

CoreResult<MappedFile> MappedFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io_fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return io_fail(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return io_fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    MappedFile f;
    if (st.st_size > 0) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            const int err = errno;
            ::close(fd);
            return io_fail(err);
        }
        f.data_ = p;
        f.size_ = static_cast<std::size_t>(st.st_size);
    }
    ::close(fd);
    return f;
}

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
    if (this != &o) {
        release();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() { release(); }

bool MappedPages::maps(std::string_view part) const noexcept {
    const auto base = reinterpret_cast<std::uintptr_t>(data_);
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    return size_ != 0 && at >= base && at - base <= size_ && part.size() <= size_ - (at - base);
}

void MappedPages::release(std::string_view part) const noexcept {
    if (size_ == 0 || part.empty()) return;
    // Addresses compared as integers: `part` may lie anywhere. Only the clamped range, inside the
    // mapping, is ever advised, so heap memory is never touched.
    const auto base = reinterpret_cast<std::uintptr_t>(data_);
    const auto end = base + size_;
    const auto from = std::max(base, reinterpret_cast<std::uintptr_t>(part.data()));
    const auto to = std::min(end, reinterpret_cast<std::uintptr_t>(part.data()) + part.size());
    if (from >= to) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages only; the mapping runs on to the end of its last page, so a part reaching the
    // file's end takes that page too.
    const std::uintptr_t first = (from + page - 1) / page * page;
    const std::uintptr_t last = to == end ? (to + page - 1) / page * page : to / page * page;
    if (first >= last) return;
    // A clean read-only file mapping: dropped pages come back unchanged from the page cache.
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

ResidentPageCap::ResidentPageCap(MappedPages pages, std::size_t budget_bytes) : pages_(pages), budget_(budget_bytes) {
    if (pages_.empty()) return;
    statm_ = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm_ < 0) return;
    thread_ = std::thread([this] { watch(); });
}

ResidentPageCap::~ResidentPageCap() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stop_signal_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (statm_ >= 0) ::close(statm_);
}

void ResidentPageCap::set_budget(std::size_t budget_bytes) noexcept { budget_.store(budget_bytes); }

std::uint64_t ResidentPageCap::releases() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
}

void ResidentPageCap::watch() {
    // The other file pages of the process (program, libraries) are measured right after a release
    // and counted as the floor. Readers fault pages in again while it is measured, so it only
    // ever goes down (it would creep up from one release to the next).
    pages_.release_all();
    std::uint64_t floor = file_resident_bytes(statm_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_signal_.wait_for(lock, std::chrono::milliseconds(4), [this] { return stop_; })) {
        const std::uint64_t now = file_resident_bytes(statm_);
        if (now <= floor + budget_.load(std::memory_order_relaxed)) continue;
        pages_.release_all();
        floor = std::min(floor, file_resident_bytes(statm_));
        ++releases_;
    }
}

void MappedFile::release() {
    if (data_ != nullptr) ::munmap(const_cast<void*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace brisel::core
