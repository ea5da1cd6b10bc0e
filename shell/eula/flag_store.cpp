/*
 * Keeps two small per-user files, the acceptance record and the install id, in a folder held in
 * one mutex-guarded variable. init_flag_store has to run first: until the folder is known,
 * acceptance reads as false, writing the flag is an error and the install id is left alone.
 * Migration and the id step then carry older records into the folder. Acceptance is the mere
 * existence of its file; the content is not read.
 */
#include "shell/eula/flag_store.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <uuid/uuid.h>

#include "shell/base/os_error.h"

namespace brisel::shell {

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::optional<fs::path> g_dir;

std::string trim(std::string_view s) {
    const char* ws = " \t\n\r\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    // Cannot fail once b was found. For " ab\n", b is 1 and e is 2, so 2 characters are kept.
    return std::string(s.substr(b, e - b + 1));
}

std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    // An empty file gives empty text, not nullopt; ensure_install_id treats both as having no id.
    return ss.str();
}

bool write_text(const fs::path& file, const std::string& content) {
    std::error_code ec;
    // Opening a file for writing does not create its folder, so a first run would fail without
    // this.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << content;
    return static_cast<bool>(out);
}

}  // namespace

void init_flag_store(const platform::Platform& app) {
    auto base = app.local_data_dir();
    if (!base) return;
    std::lock_guard lock(g_mutex);
    if (!g_dir) g_dir = *base / "TARNOK" / "Brisel";
}

std::optional<fs::path> flag_store_dir() {
    std::lock_guard lock(g_mutex);
    return g_dir;
}

bool is_eula_accepted() {
    auto dir = flag_store_dir();
    if (!dir) return false;
    std::error_code ec;
    // Any kind of entry counts; a failing test counts as not accepted.
    auto st = fs::symlink_status(*dir / kEulaFlagFile, ec);
    return !ec && fs::exists(st);
}

tl::expected<void, FlagStoreError> write_eula_flag() {
    auto dir = flag_store_dir();
    if (!dir) {
        return tl::unexpected(FlagStoreError{std::make_error_code(std::errc::no_such_file_or_directory),
                                             "config dir not resolved — init_flag_store was never called"});
    }
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return tl::unexpected(FlagStoreError{ec, "cannot create " + dir->string() + ": " + os_error_text(ec)});
    std::ofstream out(*dir / kEulaFlagFile, std::ios::binary | std::ios::trunc);
    if (out) out << "1";
    if (!out) {
        return tl::unexpected(FlagStoreError{std::make_error_code(std::errc::io_error),
                                             "cannot write " + (*dir / kEulaFlagFile).string()});
    }
    return {};
}

void migrate_eula_flag(const platform::Platform& app) {
    if (is_eula_accepted()) return;
    auto old_dir = app.app_config_dir(kAppIdentifier);
    if (!old_dir) return;
    auto store = flag_store_dir();
    // When both names lead to the same folder, the check above has already looked there.
    if (store && *store == *old_dir) return;
    std::error_code ec;
    // A failed copy is ignored: acceptance stays unrecorded and start-up goes on to show the
    // notice. The old record is left in place.
    if (fs::exists(fs::symlink_status(*old_dir / kEulaFlagFile, ec)) && !ec) (void)write_eula_flag();
}

void ensure_install_id(platform::Platform& app) {
    auto dir = flag_store_dir();
    if (!dir) return;

    auto& reg = app.registry();
    std::optional<std::string> legacy;
    // Read before the key is deleted below, which would take the value with it. A value of only
    // white space counts as none.
    if (auto v = reg.query_string(kLegacyInstallKey, kLegacyInstallValue)) {
        std::string t = trim(*v);
        if (!t.empty()) legacy = std::move(t);
    }
    (void)reg.delete_tree(kLegacyInstallKey);

    const fs::path file = *dir / kInstallIdFile;
    // An id already on file wins even over a legacy one, so an installation keeps its id across
    // starts.
    if (auto existing = read_text(file); existing && !trim(*existing).empty()) return;

    const std::string id = legacy ? *legacy : new_uuid_v4();
    (void)write_text(file, id);
}

std::string new_uuid_v4() {
    uuid_t u;
    uuid_generate_random(u);
    // 36 characters, 32 hex digits and 4 hyphens, plus the closing NUL that uuid_unparse_lower
    // writes; the returned string leaves the NUL out.
    char text[37];
    uuid_unparse_lower(u, text);
    return std::string(text, 36);
}

namespace testing {
void reset_flag_store() {
    std::lock_guard lock(g_mutex);
    g_dir.reset();
}
}  // namespace testing

}  // namespace brisel::shell
