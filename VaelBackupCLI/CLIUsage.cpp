#include "VaelBackupCLI/CLIUsage.hpp"

#include "VaelBackupCLI/VaelBackupCLI.hpp"

#include "VaelKit/Versioning/VaelBundle.hpp"

namespace vael::cli {

namespace {

std::string buildUsageText() {
    std::string text = "vaelbackup — Zero-Knowledge Encrypted Backup CLI\n\nUSAGE:\n";
    for (const CLICommand& command : commandTable()) {
        if (!command.usage.empty()) text += "  vaelbackup " + std::string(command.usage) + "\n";
    }
    return text;
}

}  // namespace

const std::string_view usageText = [] {
    static const std::string text = buildUsageText();
    return std::string_view(text);
}();

std::string resolveCLIVersion(const VaelBundle& bundle) {
    const auto shortVersion = bundle.stringInfo("CFBundleShortVersionString");
    if (!shortVersion) return "v1.0.3";
    const std::string build = bundle.stringInfo("CFBundleVersion").value_or("");
    if (build.empty()) return "v" + *shortVersion;
    return "v" + *shortVersion + " (build " + build + ")";
}

std::string resolveCLIVersion() { return resolveCLIVersion(VaelBundle::main()); }

}  // namespace vael::cli
