#pragma once
// The program's usage text and the version it reports.

#include <string_view>
#include <string>

namespace vael {
struct VaelBundle;
}

namespace vael::cli {

// The heading and the usage lines of the command table, 26 lines, each ending in a newline.
extern const std::string_view usageText;

// What help prints after the usage text: how secrets reach the program when no one is at the
// terminal (cron, a systemd timer). Each line ends in a newline.
extern const std::string_view secretsHelpText;

// The error line of a command that needed a plan's passphrase from the secret store and found the
// store locked or not running.
extern const std::string_view secretStoreUnavailableMessage;

// "v" + short version, with " (build " + build + ")" when the bundle has a build number;
// "v1.0.3" when the bundle has no short version.
std::string resolveCLIVersion(const VaelBundle& bundle);
// The same for the running program, whose description main() installs.
std::string resolveCLIVersion();

}  // namespace vael::cli
