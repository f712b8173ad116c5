#pragma once
// Dates as the studio shows them: day, abbreviated month, hour and minute in the user's locale
// (a 12-hour clock with its AM/PM marker where the locale uses one), no year and no seconds.

#include "VaelKit/Core/IsoDate.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <optional>
#include <string>

namespace vael {

// `localeID` ("en_US", "tr_TR") defaults to the process's locale, `timeZoneID` ("UTC",
// "Europe/Istanbul") to the system's time zone.
std::string formatStudioDate(Date date, const std::optional<std::string>& localeID = std::nullopt,
                             const std::optional<std::string>& timeZoneID = std::nullopt);

// The locale the screens format dates and times in while they show `language`: the process's own
// when it is of that language, so its region stays (a British English clock keeps its 24 hours),
// else the language's own ("tr", "de", "zh-Hant").
std::string studioLocaleID(VaelLanguage language);

}  // namespace vael
