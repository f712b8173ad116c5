/*
 * Takes a secret from the command line, a private file or standard input, and blanks secret values
 * in the argument memory. The option names are all derived from one base name, so reading and
 * wiping agree on the spelling. Files and standard input lose one trailing line break; a value
 * given directly is returned as it stands.
 */
#include "VaelBackupCLI/CLISecrets.hpp"

#include "VaelBackupCLI/CLIOutput.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace vael::cli {
namespace {

// The standard input check and the wiping both loop over this list. A new secret must be added
// here too, or its value would stay in the process list.
constexpr std::array<CLISecret, 3> allSecrets = {CLISecret::passphrase, CLISecret::recoveryKey,
                                                 CLISecret::newPassphrase};

// The order matters: "abc\r\n" loses the newline first and then the carriage return. "abc\n\n"
// keeps one newline, so a secret that ends in a line break can still be given.
void dropOneLineBreak(std::string& text) {
    if (text.ends_with('\n')) text.pop_back();
    if (text.ends_with('\r')) text.pop_back();
}

std::string readPrivateFile(const std::string& file) {
    // O_NOFOLLOW is not used: a link to a private file is fine, the file's own mode is checked.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw std::runtime_error(fmt::format("Cannot read secret file {}: {}", file, std::strerror(errno)));
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    // The checks use the open descriptor, not the path, so the file examined is the one that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw std::runtime_error(fmt::format("Secret file {} is not a regular file.", file));
    // Any group or other permission bit refuses the file: 0600 & 077 is 0 and passes, 0640 & 077
    // is 040 and throws.
    if ((status.st_mode & 077) != 0)
        throw std::runtime_error(fmt::format(
            "Secret file {} can be accessed by other users; restrict it with: chmod 600 {}", file, file));
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; it is tried again rather than
        // reported as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(fmt::format("Cannot read secret file {}: {}", file, std::strerror(errno)));
        if (n == 0) break;
        content.append(buffer, std::size_t(n));
    }
    dropOneLineBreak(content);
    return content;
}

}  // namespace

std::string_view optionName(CLISecret secret) {
    switch (secret) {
    case CLISecret::passphrase: return "--passphrase";
    case CLISecret::recoveryKey: return "--recovery-key";
    case CLISecret::newPassphrase: return "--new-passphrase";
    }
    return {};
}

std::string fileOptionName(CLISecret secret) { return std::string(optionName(secret)) + "-file"; }
std::string stdinFlagName(CLISecret secret) { return std::string(optionName(secret)) + "-stdin"; }

std::optional<std::string> readSecretOption(CLISecret secret, const Arguments& arguments, std::istream& input) {
    if (auto value = optionValue(optionName(secret), arguments)) return value;

    const std::string fileOption = fileOptionName(secret);
    if (hasFlag(fileOption, arguments)) {
        const auto file = optionValue(fileOption, arguments);
        // A file option without a usable value is an error here, so it never falls through to
        // standard input.
        if (!file || file->empty()) throw CLIUsageError(fmt::format("ERROR: {} <file> needs a file name.\n", fileOption));
        return readPrivateFile(*file);
    }

    if (!hasFlag(stdinFlagName(secret), arguments)) return std::nullopt;
    int fromStdin = 0;
    // Counts the flags of all secrets, not just the one asked for. Reading goes to the end of the
    // input, so a second secret would find nothing left; the command stops before anything is
    // consumed.
    for (CLISecret each : allSecrets) fromStdin += hasFlag(stdinFlagName(each), arguments) ? 1 : 0;
    if (fromStdin > 1) throw CLIUsageError("ERROR: Only one secret can be read from standard input.\n");
    std::string content{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    dropOneLineBreak(content);
    return content;
}

void wipeSecretArguments(int argc, char** argv) {
    // Volatile so the store is not dropped as dead: nothing reads these bytes again.
    const auto wipe = [](char* text) {
        for (volatile char* value = text; *value != '\0'; ++value) *value = 'x';
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view element = argv[i];
        for (CLISecret secret : allSecrets) {
            // For "--passphrase=abc" the sign is at index 12 and wiping starts at 13.
            // "--passphrase-file" has a hyphen at 12, so the file name stays visible.
            const std::string_view option = optionName(secret);
            if (option == element && i + 1 < argc) wipe(argv[i + 1]);
            // "--passphrase=value": the value after the sign.
            if (element.size() > option.size() && element.starts_with(option) && element[option.size()] == '=')
                wipe(argv[i] + option.size() + 1);
        }
    }
}

}  // namespace vael::cli
