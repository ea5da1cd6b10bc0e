#include "shell/model/opened_model.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <utility>

#include "core/decoder/entity_decoder.h"
#include "processing/parallel_scan.h"
#include "shell/base/os_error.h"

namespace brisel::shell {

namespace {

struct OpenedModels {
    std::mutex mutex;
    std::deque<std::pair<FileIdentity, std::shared_ptr<const OpenedModel>>> entries;  // last used at the back
};

OpenedModels& opened_models() {
    static OpenedModels models;
    return models;
}

// Opening and mapping are told apart so the page sees which step failed.
tl::expected<core::MappedFile, std::string> map_file(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return tl::unexpected(std::string("read error: path contains a NUL byte"));
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return tl::unexpected("read error: " + os_error_text(errno));
    }
    auto mapped = core::MappedFile::open(path);
    if (!mapped) return tl::unexpected("mmap error: " + os_error_text(mapped.error()));
    return std::move(*mapped);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{path, static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::shared_ptr<const core::EntityIndex> OpenedModel::index() const {
    std::call_once(index_once_, [&] { index_ = processing::scan_entity_index(bytes()); });
    return index_;
}

const processing::ModelRelations& OpenedModel::relations() const {
    std::call_once(relations_once_, [&] {
        core::EntityDecoder decoder(bytes(), index());
        relations_ = processing::read_model_relations(bytes(), decoder);
    });
    return *relations_;
}

tl::expected<std::shared_ptr<const OpenedModel>, std::string> open_model(const std::string& path) {
    auto& models = opened_models();
    const bool plain_path = path.find('\0') == std::string::npos;
    const std::optional<FileIdentity> identity = plain_path ? file_identity(path) : std::nullopt;
    if (identity) {
        std::lock_guard lock(models.mutex);
        for (auto it = models.entries.begin(); it != models.entries.end(); ++it) {
            if (it->first != *identity) continue;
            auto entry = std::move(*it);
            models.entries.erase(it);
            models.entries.push_back(std::move(entry));
            return models.entries.back().second;
        }
    }
    auto mapped = map_file(path);
    if (!mapped) return tl::unexpected(std::move(mapped.error()));
    // Kept only when what was mapped is the version stat'ed (a file written meanwhile is opened
    // again next time).
    const bool keep = identity && identity->size == static_cast<std::int64_t>(mapped->size()) &&
                      file_identity(path) == identity;
    auto model = std::make_shared<const OpenedModel>(std::move(*mapped));
    if (!keep) return model;
    std::lock_guard lock(models.mutex);
    // Another command may have opened the same version meanwhile: both go on with their own, the
    // later one is kept. Older versions of the file go.
    std::erase_if(models.entries, [&](const auto& e) { return e.first.path == identity->path; });
    while (models.entries.size() >= kMaxOpenedModels) models.entries.pop_front();
    models.entries.emplace_back(*identity, model);
    return model;
}

std::size_t opened_model_count() {
    auto& models = opened_models();
    std::lock_guard lock(models.mutex);
    return models.entries.size();
}

}  // namespace brisel::shell
