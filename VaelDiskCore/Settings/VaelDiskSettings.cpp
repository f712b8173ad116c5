/*
 * Keeps the settings as one JSON text in the user defaults under defaultsKey. Loading falls back
 * to the default settings as a whole when the text is missing, cannot be fetched or does not
 * decode. Saving swallows failures, so a caller cannot learn from it whether the values were
 * stored.
 */
#include "VaelDiskCore/Settings/VaelDiskSettings.hpp"

#include "VaelKit/Core/Json.hpp"

#include <algorithm>

namespace vael {

VaelDiskSettings VaelDiskSettings::make(bool hideDockIcon, bool startInMenuBarOnly, bool autoEjectBeforeSleep,
                                        bool showInternalDisks, bool showDiskImages, bool warnOnNTFSReadOnly,
                                        int defaultBenchmarkSizeMB) {
    // Filled by position, with six flags in a row that could be swapped unnoticed. The benchmark
    // size is held to 32...4096: 8 becomes 32.
    return {hideDockIcon,   startInMenuBarOnly, autoEjectBeforeSleep,
            showInternalDisks, showDiskImages, warnOnNTFSReadOnly,
            std::clamp(defaultBenchmarkSizeMB, 32, 4096)};
}

std::string VaelDiskSettings::encode() const {
    // ordered_json keeps the keys in the order they are added here, where the plain nlohmann type
    // would sort them.
    nlohmann::ordered_json o;
    o["hideDockIcon"] = hideDockIcon;
    o["startInMenuBarOnly"] = startInMenuBarOnly;
    o["autoEjectBeforeSleep"] = autoEjectBeforeSleep;
    o["showInternalDisks"] = showInternalDisks;
    o["showDiskImages"] = showDiskImages;
    o["warnOnNTFSReadOnly"] = warnOnNTFSReadOnly;
    o["defaultBenchmarkSizeMB"] = defaultBenchmarkSizeMB;
    return o.dump();
}

// All or nothing: one missing or mistyped key discards the other settings too. A newly added
// required key would thus reset what users have stored before.
std::optional<VaelDiskSettings> VaelDiskSettings::decode(std::string_view text) {
    try {
        const Json o = json::parse(text);
        json::object(o, "VaelDiskSettings");
        VaelDiskSettings s;
        s.hideDockIcon = json::required<bool>(o, "hideDockIcon");
        s.startInMenuBarOnly = json::required<bool>(o, "startInMenuBarOnly");
        s.autoEjectBeforeSleep = json::required<bool>(o, "autoEjectBeforeSleep");
        s.showInternalDisks = json::required<bool>(o, "showInternalDisks");
        s.showDiskImages = json::required<bool>(o, "showDiskImages");
        s.warnOnNTFSReadOnly = json::required<bool>(o, "warnOnNTFSReadOnly");
        // Not clamped as in make: a stored 8 stays 8.
        s.defaultBenchmarkSizeMB = json::required<int>(o, "defaultBenchmarkSizeMB");
        return s;
    } catch (const JsonDecodeError&) {
        // Only decoding errors become an empty result; other exceptions pass through to the
        // caller.
        return std::nullopt;
    }
}

VaelDiskSettings VaelDiskSettings::load(const platform::UserDefaults& defaults) {
    std::optional<std::string> stored;
    try {
        // Only the fetch is guarded here, since decode handles malformed text itself.
        stored = defaults.jsonValue(defaultsKey);
    } catch (const std::exception&) {
        return {};
    }
    if (!stored) return {};
    // Text that does not decode is left in the store; the defaults replace it only in the returned
    // value.
    return decode(*stored).value_or(VaelDiskSettings{});
}

void VaelDiskSettings::save(platform::UserDefaults defaults) const {
    // Saving reports nothing, as the preference store of the desktop never does.
    try {
        // encode runs inside the try block as well, so a failure to build the JSON is also dropped
        // and the setter is not reached.
        defaults.setJSONValue(defaultsKey, encode());
    } catch (const std::exception&) {
    }
}

}  // namespace vael
