// Stand-in until geometry streaming lands: the commands answer that they are not available and
// there is no cache to evict yet.
#include "shell/geometry_stream/stream_commands.h"

#include "shell/lib/unavailable.h"

namespace brisel::shell {

platform::CommandReply get_geometry_streaming_from_path(platform::Platform&, const std::string&, const std::string&,
                                                        const std::string&, std::optional<bool>) {
    return command_unavailable("get_geometry_streaming_from_path");
}
platform::CommandReply set_native_detail(const std::string&) { return command_unavailable("set_native_detail"); }
platform::CommandReply get_native_geometry_cache_stream_status(const std::string&) {
    return command_unavailable("get_native_geometry_cache_stream_status");
}
platform::CommandReply get_native_geometry_cache_packed_shard(const std::string&, std::uint64_t) {
    return command_unavailable("get_native_geometry_cache_packed_shard");
}
platform::CommandReply get_native_geometry_cache_manifest(const std::string&) {
    return command_unavailable("get_native_geometry_cache_manifest");
}

void spawn_cache_eviction(platform::Platform&) {}

}  // namespace brisel::shell
