/*
 * Keeps string values in one JSON object whose members are full key paths, each mapping value
 * names to strings. Each operation takes the mutex, loads the whole file and works on that copy;
 * set_string and delete_tree then write the copy back whole.
 */
#include "shell/platform/registry.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "shell/platform/atomic_file.h"

namespace brisel::shell::platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An unreadable or malformed file reads as an empty registry, so a damaged file cannot stop the
// program; the next write replaces it.
json load(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    if (!j.is_object()) return json::object();
    return j;
}

// The backslash test keeps out siblings that share a prefix: with root "A\B", "A\B\C" is below it,
// but "A\BC" is not, as its character at index 3 is 'C'.
bool is_below(const std::string& key, const std::string& root) {
    return key.size() > root.size() && key.compare(0, root.size(), root) == 0 && key[root.size()] == '\\';
}

}  // namespace

Registry::Registry(std::optional<fs::path> file) : file_(std::move(file)) {}

tl::expected<std::string, std::string> Registry::query_string(const std::string& key, const std::string& name) const {
    if (!file_) return tl::unexpected(std::string("registry not available"));
    std::lock_guard lock(mutex_);
    json j = load(*file_);
    auto k = j.find(key);
    if (k == j.end() || !k->is_object()) return tl::unexpected("key not found: " + key);
    auto v = k->find(name);
    if (v == k->end() || !v->is_string()) return tl::unexpected("value not found: " + name);
    return v->get<std::string>();
}

// Tests the exact path only: storing a value under "A\B" does not make "A" exist.
bool Registry::key_exists(const std::string& key) const {
    if (!file_) return false;
    std::lock_guard lock(mutex_);
    json j = load(*file_);
    return j.contains(key);
}

tl::expected<void, std::string> Registry::set_string(const std::string& key, const std::string& name,
                                                     const std::string& value) {
    if (!file_) return tl::unexpected(std::string("registry not available"));
    std::lock_guard lock(mutex_);
    json j = load(*file_);
    // operator[] inserts null for a missing key; the next line turns that, or a member of another
    // type, into an empty object.
    json& k = j[key];
    if (!k.is_object()) k = json::object();
    k[name] = value;
    return write_file_atomically(*file_, j.dump(2) + "\n");
}

tl::expected<void, std::string> Registry::delete_tree(const std::string& key) {
    if (!file_) return tl::unexpected(std::string("registry not available"));
    std::lock_guard lock(mutex_);
    json j = load(*file_);
    bool changed = false;
    // Keys are stored flat, so the subtree is found by scanning. erase returns the next element,
    // hence the advance only when nothing was erased.
    for (auto it = j.begin(); it != j.end();) {
        if (it.key() == key || is_below(it.key(), key)) {
            it = j.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (!changed) return {};
    return write_file_atomically(*file_, j.dump(2) + "\n");
}

}  // namespace brisel::shell::platform
