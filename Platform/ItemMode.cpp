#include "Platform/ItemMode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace vael::platform {
namespace {

// An id chown can be asked to give: to chown, (uid_t)-1 means "leave the owner as it is".
bool usable(const std::optional<std::uint32_t>& id) {
    return id && *id != std::numeric_limits<std::uint32_t>::max();
}

// `stat`, `chown` and `chmod` act on one item; each answers whether it succeeded.
template <class Stat, class Chown, class Chmod>
unsigned apply(unsigned mode, const ModeOwners& owners, Stat&& stat, Chown&& chown, Chmod&& chmod) {
    mode &= 07777;
    struct stat st {};
    if (!stat(st)) return mode;
    const bool wantsUser = (mode & S_ISUID) && usable(owners.user);
    const bool wantsGroup = (mode & S_ISGID) && usable(owners.group);
    const uid_t user = wantsUser && st.st_uid != *owners.user ? uid_t(*owners.user) : uid_t(-1);
    const gid_t group = wantsGroup && st.st_gid != *owners.group ? gid_t(*owners.group) : gid_t(-1);
    // Refused for a process that may not give the item that owner; the bit then stays off.
    if ((user != uid_t(-1) || group != gid_t(-1)) && chown(user, group)) stat(st);
    unsigned allowed = mode;
    if (!wantsUser || st.st_uid != *owners.user) allowed &= ~unsigned(S_ISUID);
    if (!wantsGroup || st.st_gid != *owners.group) allowed &= ~unsigned(S_ISGID);
    chmod(allowed);  // a refusal shows in what the item holds
    if (!stat(st)) return mode;
    return mode & ~(unsigned(st.st_mode) & 07777);
}

}  // namespace

unsigned applyMode(int fd, unsigned mode, const ModeOwners& owners) {
    return apply(
        mode, owners, [&](struct stat& st) { return ::fstat(fd, &st) == 0; },
        [&](uid_t user, gid_t group) { return ::fchown(fd, user, group) == 0; },
        [&](unsigned bits) { return ::fchmod(fd, mode_t(bits)) == 0; });
}

unsigned applyModeAt(int folder, const std::string& name, unsigned mode, const ModeOwners& owners) {
    const char* item = name.c_str();
    return apply(
        mode, owners, [&](struct stat& st) { return ::fstatat(folder, item, &st, AT_SYMLINK_NOFOLLOW) == 0; },
        [&](uid_t user, gid_t group) { return ::fchownat(folder, item, user, group, AT_SYMLINK_NOFOLLOW) == 0; },
        [&](unsigned bits) { return ::fchmodat(folder, item, mode_t(bits), AT_SYMLINK_NOFOLLOW) == 0; });
}

std::string bitsLeftOffText(unsigned bitsLeftOff, const ModeOwners& owners) {
    std::vector<std::string_view> names;
    for (const auto& [bit, name] : {std::pair{unsigned(S_ISUID), "setuid"}, std::pair{unsigned(S_ISGID), "setgid"},
                                    std::pair{unsigned(S_ISVTX), "sticky"}})
        if (bitsLeftOff & bit) names.push_back(name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    text += names.size() == 1 ? " bit left off" : " bits left off";
    if (bitsLeftOff & S_ISVTX) return text;  // refused by the file system: there is no owner to name
    std::vector<std::string> needed;
    if (bitsLeftOff & S_ISUID) {
        if (!usable(owners.user)) return text + ": the owner it needs is not known";
        needed.push_back("user " + std::to_string(*owners.user));
    }
    if (bitsLeftOff & S_ISGID) {
        if (!usable(owners.group)) return text + ": the group it needs is not known";
        needed.push_back("group " + std::to_string(*owners.group));
    }
    if (needed.empty()) return text;
    return text + ": it does not belong to " + needed.front() + (needed.size() > 1 ? " and " + needed.back() : "") +
           ", as it did";
}

}  // namespace vael::platform
