/*
 * Gives tests temporary state that destructors undo: a folder, environment variables, a home built
 * from both, and a file size limit; plain helpers read and write whole files and look up service
 * variables. The environment and the size limit belong to the whole process, so every thread sees
 * a change. Objects that override the same setting must go in reverse order of creation, or an
 * inner value is what remains.
 */
#include "testsupport/TestSupport.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vael::test {

TempDir::TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable copy ending in
    // a null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = std::filesystem::path(buf.data());
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from `ec`, so that an entry whose permissions cannot be changed does not end
        // the walk. A folder is entered only on the increment, after its permissions were widened
        // here.
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // An unset variable leaves `old_` without a value, while an empty one is saved as an empty
    // string, so the destructor restores either case exactly.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

TestHome::TestHome() : dir_("vael-home") {
    const auto& h = dir_.path();
    for (const char* sub : {".local/share", ".config", ".cache", "run"})
        std::filesystem::create_directories(h / sub);
    std::filesystem::permissions(h / "run", std::filesystem::perms::owner_all);
    // `env_` is declared after `dir_`, so the variables are restored before the folder they point
    // to is removed.
    env_.push_back(std::make_unique<ScopedEnv>("HOME", h.string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (h / ".local/share").string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (h / ".config").string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (h / ".cache").string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (h / "run").string()));
}

bool servicesRequired() {
    const char* v = std::getenv("VAEL_REQUIRE_SERVICES");
    return v && std::string(v) == "1";
}

std::optional<std::string> serviceVariable(const char* name) {
    const char* v = std::getenv(name);
    // Set but empty counts as missing.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    // With the signal ignored, a write past the limit fails with EFBIG instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    savedCurrent_ = limit.rlim_cur;
    // Only the soft limit changes: lowering the hard one too would keep an unprivileged process
    // from raising it again in the destructor.
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = savedCurrent_;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    // An empty file inserts nothing and sets failbit on `ss`, but the result is still an empty
    // string.
    ss << in.rdbuf();
    return ss.str();
}

void writeTextFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vael::test
