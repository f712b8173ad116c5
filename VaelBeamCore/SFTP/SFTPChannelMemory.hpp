#pragma once
// The SFTP servers (by host and port) found to need one channel per connection: a small file of
// the user's beside the product's known-hosts file, so that a later run starts that way instead of
// finding out again. A file that is missing, too large or unreadable counts as naming no server;
// adding one rewrites the file whole.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vael::platform {
class FileSystem;
}

namespace vael::SFTPChannelMemory {

// Whether `file` names the server at `host` (compared without regard to ASCII case) and `port`.
bool needsOneChannel(platform::FileSystem& fileSystem, const std::filesystem::path& file, std::string_view host,
                     std::int64_t port);
// Adds the server to `file` (its folder made private when missing). Throws std::system_error
// when the file cannot be written.
void rememberOneChannel(platform::FileSystem& fileSystem, const std::filesystem::path& file, std::string_view host,
                        std::int64_t port);

// Bigger than any list of servers a user meets; a larger file is not read.
inline constexpr std::size_t maxFileBytes = 256 * 1024;

}  // namespace vael::SFTPChannelMemory
