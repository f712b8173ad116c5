#pragma once
// The argument rules every command shares. The argument list is the process arguments without
// the program path; element 0 is the command word. Before a command reads them, the program has
// checked them against the command's options (checkedArguments): an option the command does not
// take is a usage error, and "--option=value" has become "--option", "value".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vael::cli {

using Arguments = std::vector<std::string>;

// Whether `element` is an option whose next element is its value, taken verbatim whatever it
// looks like: any command's value option in the command table, whichever command runs (the file
// forms of the secret options among them, so a secret's file name is never taken for a positional
// argument). Defined beside the table.
bool isValueFlag(std::string_view element);

// Elements 1.. that are neither an option nor an option's value, in order. `command` is not
// consulted: the walk always starts after element 0.
Arguments positionalArgs(std::string_view command, const Arguments& arguments);

// The element after the first exact occurrence of `option` (from element 0 on); absent when the
// option is missing or is the last element. Later occurrences are never consulted.
std::optional<std::string> optionValue(std::string_view option, const Arguments& arguments);

// Membership over the whole list, command word included.
bool hasFlag(std::string_view flag, const Arguments& arguments);

// "--json" anywhere, the command word included.
bool isJSONMode(const Arguments& arguments);

// The plan argument and the operand of the commands that take both (pin, unpin, search,
// versions): with two or more positionals the first names the plan and the second is the
// operand; with exactly one, it is the operand and no plan is named.
struct PlanAndOperand {
    std::optional<std::string> plan;
    std::optional<std::string> operand;
};
PlanAndOperand planAndOperand(const Arguments& arguments);

// The plan argument of the other plan commands: the first positional.
std::optional<std::string> planArgument(const Arguments& arguments);

}  // namespace vael::cli
