#pragma once
// Secrets given to the program. An option's value on the command line is visible to every user
// of the machine (through the process list) and stays in shell history, so each secret option
// also has two forms that keep it off the command line: "<option>-file FILE" (a file that only
// its owner may read) and "<option>-stdin". The program never prompts.

#include "VaelBackupCLI/CLIArguments.hpp"

#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace vael::cli {

enum class CLISecret { passphrase, recoveryKey, newPassphrase };

std::string_view optionName(CLISecret secret);      // "--passphrase"
std::string fileOptionName(CLISecret secret);        // "--passphrase-file"
std::string stdinFlagName(CLISecret secret);         // "--passphrase-stdin"

// The secret from the first form present: the option's own value, then its file, then standard
// input (everything up to the end, less one trailing line break). Absent when none is given.
// Usage errors (CLIUsageError): a file option without a value, or more than one secret asked of
// standard input. Runtime errors (std::runtime_error): a file that cannot be read, is not a
// regular file, or is readable or writable by its group or by others.
std::optional<std::string> readSecretOption(CLISecret secret, const Arguments& arguments, std::istream& input);

// Overwrites, in the process's own argument memory, the values of the secret options, so the
// process list no longer shows them once the arguments have been copied.
void wipeSecretArguments(int argc, char** argv);

}  // namespace vael::cli
