/*
 * Sorts a command's argument list into positionals, option values and flags by scanning it afresh
 * on each call, with no state kept between calls. The plan and operand helpers build on the
 * positional walk, so they rely on isValueFlag to keep option values out.
 */
#include "VaelBackupCLI/CLIArguments.hpp"

#include "Platform/Folders.hpp"

#include <algorithm>

namespace vael::cli {

Arguments positionalArgs(std::string_view, const Arguments& arguments) {
    Arguments positionals;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& element = arguments[i];
        if (isValueFlag(element)) {
            // When the option is the last element, this steps past the end and the loop simply
            // stops.
            ++i;  // its value, whatever it is
            continue;
        }
        if (element.starts_with('-')) continue;
        positionals.push_back(element);
    }
    return positionals;
}

std::optional<std::string> optionValue(std::string_view option, const Arguments& arguments) {
    const auto first = std::find(arguments.begin(), arguments.end(), option);
    if (first == arguments.end() || std::next(first) == arguments.end()) return std::nullopt;
    return *std::next(first);
}

bool hasFlag(std::string_view flag, const Arguments& arguments) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

bool isJSONMode(const Arguments& arguments) { return hasFlag("--json", arguments); }

PlanAndOperand planAndOperand(const Arguments& arguments) {
    const Arguments positionals = positionalArgs({}, arguments);
    // A third positional and later ones are ignored here.
    if (positionals.size() >= 2) return {positionals[0], positionals[1]};
    if (positionals.size() == 1) return {std::nullopt, positionals[0]};
    return {};
}

std::optional<std::string> planArgument(const Arguments& arguments) {
    const Arguments positionals = positionalArgs({}, arguments);
    if (positionals.empty()) return std::nullopt;
    return positionals.front();
}

std::filesystem::path expandingTilde(const std::string& path) {
    if (path == "~") return platform::homeFolder();
    // Dropping both characters matters: joining "/docs" instead of "docs" would replace the home
    // folder, since an absolute right-hand path wins. Forms such as "~name/docs" pass through
    // unchanged.
    if (path.starts_with("~/")) return platform::homeFolder() / path.substr(2);
    return path;
}

}  // namespace vael::cli
