#pragma once
// Helpers shared by every test program: private temporary folders, a temporary home,
// environment overrides and the switch for tests that need a real service.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael::test {

// A fresh folder under $TMPDIR, removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vael-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable and restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points HOME and the XDG folders at a temporary folder for the object's lifetime, so that
// nothing a test does reaches the real home folder.
class TestHome {
public:
    TestHome();
    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path dataHome() const { return dir_.path() / ".local/share"; }
    std::filesystem::path configHome() const { return dir_.path() / ".config"; }

private:
    TempDir dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Value of the environment variable that a service script exports (for example
// VAEL_TEST_SSHD_PORT). When it is missing the calling test is skipped, unless
// VAEL_REQUIRE_SERVICES=1, where a missing service fails the test instead: CI sets it.
std::optional<std::string> serviceVariable(const char* name);

// Caps the size of files this process writes (RLIMIT_FSIZE, with SIGXFSZ ignored) for the object's
// lifetime, so a test can make a write fail part-way even when it runs as root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long savedCurrent_;
};

std::string readTextFile(const std::filesystem::path& path);
void writeTextFile(const std::filesystem::path& path, const std::string& text);

}  // namespace vael::test

#define VAEL_REQUIRE_SERVICE(var, name)                                                   \
    auto var##_opt = ::vael::test::serviceVariable(name);                                \
    if (!var##_opt) {                                                                     \
        if (::vael::test::servicesRequired())                                             \
            FAIL() << "service variable " << name << " is not set";                       \
        GTEST_SKIP() << "service variable " << name << " is not set";                     \
    }                                                                                     \
    const std::string var = *var##_opt

namespace vael::test {
bool servicesRequired();
}
