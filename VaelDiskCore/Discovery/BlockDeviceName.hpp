#pragma once
// The Linux block-device names a disk operation may name. Anything else (a path, an option, a
// name with shell or path characters) is refused before a tool starts. Header-only and free of
// other includes, so the privileged flashing helper applies the same rule.

#include <cstddef>
#include <string_view>

namespace vael::BlockDeviceName {

inline bool isAllowed(std::string_view name) {
    auto run = [&](std::size_t& i, bool digitsWanted) {
        const std::size_t start = i;
        while (i < name.size() && (digitsWanted ? (name[i] >= '0' && name[i] <= '9') : (name[i] >= 'a' && name[i] <= 'z')))
            ++i;
        return i > start;
    };
    // L: letters, then optional digits. N: digits, then optional "p" and digits. C: nvme
    // "<n>n<n>", then optional "p<n>". D: digits only.
    struct Family {
        std::string_view prefix;
        char shape;
    };
    static constexpr Family families[] = {
        {"nvme", 'C'}, {"mmcblk", 'N'}, {"loop", 'N'}, {"nbd", 'N'}, {"md", 'N'}, {"dm-", 'D'},
        {"sr", 'D'},   {"xvd", 'L'},    {"vd", 'L'},   {"sd", 'L'},  {"hd", 'L'},
    };
    for (const auto& f : families) {
        if (!name.starts_with(f.prefix)) continue;
        std::size_t i = f.prefix.size();
        bool ok = false;
        switch (f.shape) {
            case 'L':
                ok = run(i, false);
                if (ok) run(i, true);
                break;
            case 'D': ok = run(i, true); break;
            case 'N':
                ok = run(i, true);
                if (ok && i < name.size() && name[i] == 'p') ok = run(++i, true);
                break;
            case 'C':
                ok = run(i, true) && i < name.size() && name[i] == 'n' && run(++i, true);
                if (ok && i < name.size() && name[i] == 'p') ok = run(++i, true);
                break;
        }
        if (ok && i == name.size()) return true;
    }
    return false;
}

}  // namespace vael::BlockDeviceName
