#pragma once
// Preferences of the disk tool, kept as one JSON object under a user-defaults key.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/UserDefaults.hpp"

namespace vael {

struct VaelDiskSettings {
    static constexpr std::string_view defaultsKey = "com.zantheron.vaeldisk.settings.v1";

    bool hideDockIcon = false;
    bool startInMenuBarOnly = false;
    bool autoEjectBeforeSleep = false;
    bool showInternalDisks = true;
    bool showDiskImages = true;
    bool warnOnNTFSReadOnly = true;
    int defaultBenchmarkSizeMB = 256;

    // All seven fields in order; the benchmark size is clamped to 32...4096. Direct assignment
    // to a field does not clamp.
    static VaelDiskSettings make(bool hideDockIcon, bool startInMenuBarOnly, bool autoEjectBeforeSleep,
                                 bool showInternalDisks, bool showDiskImages, bool warnOnNTFSReadOnly,
                                 int defaultBenchmarkSizeMB);

    // The stored record, or the defaults when nothing usable is stored (a missing key or a wrong
    // type gives all defaults, never a mix). Stored values are taken without clamping.
    static VaelDiskSettings load(const platform::UserDefaults& defaults = platform::UserDefaults::standard());
    void save(platform::UserDefaults defaults = platform::UserDefaults::standard()) const;

    // The stored form: exactly the seven keys in field order, compact.
    std::string encode() const;
    static std::optional<VaelDiskSettings> decode(std::string_view json);

    bool operator==(const VaelDiskSettings&) const = default;
};

}  // namespace vael
