#pragma once
// Runs a tool with a secret on its standard input (never in argv or the environment), draining
// both output pipes together so neither can fill up while the other is read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vael {

struct StdinProcessOutput {
    std::int32_t exitCode = 0;
    std::string stdout;  // UTF-8, invalid sequences replaced
    std::string stderr;
    // Standard error trimmed, or when that is empty standard output trimmed.
    std::string combinedError() const;
};

// Throws std::system_error when the tool cannot be started.
StdinProcessOutput runWithStdin(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                                const std::string& input);

}  // namespace vael
