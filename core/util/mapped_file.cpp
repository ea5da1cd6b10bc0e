#include "core/util/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace brisel::core {

namespace {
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

void MappedFile::release() {
    if (data_ != nullptr) ::munmap(const_cast<void*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace brisel::core
