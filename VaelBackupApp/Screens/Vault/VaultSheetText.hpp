#pragma once
// The vault sheets' texts in both languages, picked for the shown language.

#include "VaelBackupApp/Screens/TimeTravel/TimeTravelWidgetParts.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <QString>

namespace vael::vaultsheets {

inline QString pair(const char* en, const char* tr, VaelLanguage language) {
    return timetravel::q(vaelText(en, tr, language));
}

}  // namespace vael::vaultsheets
