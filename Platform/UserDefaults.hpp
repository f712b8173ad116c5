#pragma once
// User defaults: one small JSON object per program (its "domain") in
// $XDG_CONFIG_HOME/vael-defaults/<domain>.json. The file is read on every access, so a change
// by another process or another UserDefaults object is seen at the next read. Each
// read-modify-write holds a process-wide mutex and an advisory lock on a companion file.
//
// Values are JSON texts so that this header needs no JSON library; the typed helpers cover the
// common cases. A file that is missing or is not a JSON object reads as empty.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vael::platform {

class UserDefaults {
public:
    // The domain named after the running executable; the file is resolved on each access.
    static UserDefaults standard();
    // A named domain under the configuration folder (resolved on each access).
    static UserDefaults domain(std::string name);
    // A domain kept in exactly this file (tests, sandboxes).
    static UserDefaults atFile(std::filesystem::path file);

    std::filesystem::path file() const;

    // The stored value as JSON text, nullopt when the key is absent.
    std::optional<std::string> jsonValue(std::string_view key) const;
    void setJSONValue(std::string_view key, std::string_view jsonText);  // throws on malformed JSON text

    std::optional<std::string> string(std::string_view key) const;  // only string values
    void setString(std::string_view key, std::string_view value);
    std::optional<bool> boolean(std::string_view key) const;         // only boolean values
    void setBool(std::string_view key, bool value);
    void remove(std::string_view key);

private:
    UserDefaults(std::optional<std::string> domain, std::optional<std::filesystem::path> file)
        : domain_(std::move(domain)), file_(std::move(file)) {}
    std::optional<std::string> domain_;  // nullopt: the running executable's name
    std::optional<std::filesystem::path> file_;
};

// The running executable's file name (from /proc/self/exe, else the invocation name).
std::string executableName();

}  // namespace vael::platform
