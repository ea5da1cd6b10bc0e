#pragma once
// One opened IFC file per path, shared by the commands that read it: streaming, the native store,
// element properties and the exports. The mapping is made once; the entity index and the
// relations are built the first time a command asks for them and then kept with the mapping.
// A file whose size or modification time changed since it was opened is opened again, and only
// the last few files stay open.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/parser/entity_index.h"
#include "core/util/mapped_file.h"
#include "processing/relations/model_relations.h"

namespace brisel::shell {

// What tells one version of a file from another: its path, size and modification time.
struct FileIdentity {
    std::string path;
    std::int64_t size = -1;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// None when the file cannot be stat'ed.
std::optional<FileIdentity> file_identity(const std::string& path);

// Every member may be used from several threads at once.
class OpenedModel {
public:
    explicit OpenedModel(core::MappedFile file) : file_(std::move(file)) {}
    OpenedModel(const OpenedModel&) = delete;
    OpenedModel& operator=(const OpenedModel&) = delete;

    std::string_view bytes() const { return file_.bytes(); }
    core::MappedPages pages() const { return file_.pages(); }

    // The entity index, built on the first call.
    std::shared_ptr<const core::EntityIndex> index() const;
    // The relations of the whole file, read on the first call (over the index).
    const processing::ModelRelations& relations() const;

private:
    core::MappedFile file_;
    mutable std::once_flag index_once_, relations_once_;
    mutable std::shared_ptr<const core::EntityIndex> index_;
    mutable std::optional<processing::ModelRelations> relations_;
};

// Files kept open at once; the one used longest ago is closed first (its memory goes when the
// last command using it is done).
inline constexpr std::size_t kMaxOpenedModels = 3;

// The opened model of `path`: the one kept, when the file is unchanged, else a new one. Fails
// with "read error: {}" when the file cannot be opened (or the path holds a NUL byte) and
// "mmap error: {}" when it cannot be mapped.
tl::expected<std::shared_ptr<const OpenedModel>, std::string> open_model(const std::string& path);

// How many models are kept open now.
std::size_t opened_model_count();

}  // namespace brisel::shell
