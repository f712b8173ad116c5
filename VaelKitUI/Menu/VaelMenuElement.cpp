/*
 * Describes menu entries as values: the basic factories each wrap their arguments in one
 * alternative of the element's variant, and no title or predicate is asked at that point. The
 * language submenu is composed from those same factories. Its title and its entry list are
 * callables, so the language and the check marks are read when they are called, not when the
 * submenu is described.
 */
#include "VaelKitUI/Menu/VaelMenuElement.hpp"

#include "VaelKit/Localization/VaelText.hpp"

#include <memory>

namespace vael {

VaelMenuElement VaelMenuElement::item(VaelTitleSource title, std::string keyEquivalent, Qt::KeyboardModifiers modifiers,
                                      VaelMenuPredicate isEnabled, VaelMenuPredicate isHidden, bool skipWhenEditingText,
                                      VaelMenuAction action) {
    return VaelMenuElement(Item{std::move(title), std::move(keyEquivalent), modifiers, std::move(isEnabled),
                                std::move(isHidden), skipWhenEditingText, std::move(action)});
}

VaelMenuElement VaelMenuElement::divider(VaelMenuPredicate isHidden) {
    return VaelMenuElement(Divider{std::move(isHidden)});
}

VaelMenuElement VaelMenuElement::submenu(VaelTitleSource title, std::function<std::vector<VaelMenuElement>()> items) {
    return VaelMenuElement(Submenu{std::move(title), std::move(items)});
}

namespace {

constexpr std::string_view kCheckMark = "\u2713 ";

// The title is captured by value and stays as built, so a language change shows only once the
// entry list is built again. The empty predicates leave the entry shown and enabled.
VaelMenuElement fixedEntry(std::string title, VaelMenuAction action) {
    return VaelMenuElement::item([title = std::move(title)] { return title; }, "", kCommandModifier, {}, {}, false,
                                 std::move(action));
}

}  // namespace

VaelMenuElement VaelMenuElement::languageSubmenu(std::function<VaelLanguage()> current,
                                                 std::function<void(VaelLanguage)> onSelect) {
    // Title, entry list and entry actions outlive this call, so the callables are held by shared
    // pointers; copies of the element then keep using the same two objects.
    auto currentSource = std::make_shared<std::function<VaelLanguage()>>(std::move(current));
    auto select = std::make_shared<std::function<void(VaelLanguage)>>(std::move(onSelect));

    auto title = [currentSource] { return vaelText("Language", "Dil", std::nullopt, (*currentSource)()); };
    auto items = [currentSource, select] {
        const VaelLanguage cur = (*currentSource)();
        const VaelLanguage systemLanguage = systemResolvedLanguage();
        const bool followsSystem = isFollowingSystemLanguage();

        std::vector<VaelMenuElement> entries;
        std::string systemTitle = followsSystem ? std::string(kCheckMark) : std::string();
        systemTitle += vaelText("System Language", "Sistem Dili", std::nullopt, cur) + " (" +
                       std::string(nativeName(systemLanguage)) + ")";
        entries.push_back(fixedEntry(std::move(systemTitle), [select] {
            // The caller's onSelect may set the language itself; the stored choice must stay
            // "follow the system" all the same.
            applyFollowSystemLanguage([&] { (*select)(systemResolvedLanguage()); });
        }));
        entries.push_back(divider());
        for (const VaelLanguage language : sortedLanguages()) {
            // Following the system moves the mark to the first entry: with Turkish current and
            // followsSystem true, the Turkish row stays bare; with followsSystem false, it alone
            // is marked.
            const bool checked = language == cur && !followsSystem;
            entries.push_back(fixedEntry((checked ? std::string(kCheckMark) : std::string()) + displayName(language),
                                         [select, language] {
                                             setCurrentLanguage(language);
                                             (*select)(language);
                                         }));
        }
        return entries;
    };
    return submenu(std::move(title), std::move(items));
}

}  // namespace vael
