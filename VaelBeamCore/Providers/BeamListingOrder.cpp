/*
 * Orders names with an ICU collator and falls back to their bytes where the collator sees no
 * difference or cannot be used. sortBeamEntries() puts folders first and applies that order within
 * each group.
 */
#include "VaelBeamCore/Providers/BeamStorageProvider.hpp"

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>

namespace vael {

// The collator follows the interface language rather than the process locale: under the C
// locale ICU's default collation orders upper case before all lower case, which is not the
// file manager's order.
struct BeamNameOrder::Impl {
    std::unique_ptr<icu::Collator> collator;
};

BeamNameOrder::BeamNameOrder() : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeIdentifier(currentLanguage()).c_str());
    impl_->collator.reset(icu::Collator::createInstance(locale, status));
    // A language without a usable collator gets ICU's root order; if that fails as well, the
    // pointer stays null and compare() goes by bytes alone.
    if (U_FAILURE(status) || !impl_->collator) {
        status = U_ZERO_ERROR;
        impl_->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (!impl_->collator) return;
    status = U_ZERO_ERROR;
    // Secondary strength ignores case but not accents: "a" and "A" tie, "a" and "á" do not.
    // Numeric collation puts "file2" before "file10", as 2 is less than 10.
    impl_->collator->setStrength(icu::Collator::SECONDARY);
    impl_->collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
}

BeamNameOrder::~BeamNameOrder() = default;

int BeamNameOrder::compare(std::string_view a, std::string_view b) const {
    if (impl_->collator) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult r =
            impl_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                         icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        // A tie or an ICU error falls through to the bytes, where "A" (65) comes before "a" (97).
        if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
    }
    const int byBytes = a.compare(b);
    return byBytes < 0 ? -1 : (byBytes > 0 ? 1 : 0);
}

void sortBeamEntries(std::vector<BeamFileEntry>& entries) {
    // One collator serves the whole sort, instead of one being built for each comparison.
    const BeamNameOrder order;
    std::stable_sort(entries.begin(), entries.end(), [&](const BeamFileEntry& a, const BeamFileEntry& b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return order.compare(a.name, b.name) < 0;
    });
}

}  // namespace vael
