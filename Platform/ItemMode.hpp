#pragma once
// Permission bits given back to files and folders, set-user-ID, set-group-ID and sticky bits
// included.

#include <cstdint>
#include <optional>
#include <string>

namespace vael::platform {

// The user and group that a set-user-ID and a set-group-ID bit make a program run as. Such a bit
// means what it says only on an item of that owner or group: on one that belongs to someone else
// it would hand that someone's rights to whoever runs it.
struct ModeOwners {
    std::optional<std::uint32_t> user;
    std::optional<std::uint32_t> group;
};

// Gives the item open as `fd` the permission bits `mode` (07777). A set-user-ID (set-group-ID) bit
// goes on only once the item belongs to `owners.user` (`owners.group`): the item is first given
// that owner when the process may (root may; anyone may give an item a group of their own), and
// the bit is left off while it belongs to someone else or no owner is known. Returns the bits of
// `mode` the item does not hold afterwards (the kernel clears some silently), 0 when it holds all.
unsigned applyMode(int fd, unsigned mode, const ModeOwners& owners);

// The same for the item `name` in the folder open as `folder`, never through a symbolic link.
unsigned applyModeAt(int folder, const std::string& name, unsigned mode, const ModeOwners& owners);

// What an item that did not take the set-id and sticky bits `bitsLeftOff` lacks, and why: "setgid
// bit left off: it does not belong to group 43, as it did".
std::string bitsLeftOffText(unsigned bitsLeftOff, const ModeOwners& owners);

}  // namespace vael::platform
