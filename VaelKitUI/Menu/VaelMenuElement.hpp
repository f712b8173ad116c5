#pragma once
// How an application describes its own menu entries to the main-menu controller. Every visible
// text is a title source, asked again whenever a menu opens, so titles follow the interface
// language without rebuilding anything. Records are values: copies share the same callables.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QtCore/qnamespace.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vael {

using VaelTitleSource = std::function<std::string()>;  // UTF-8
using VaelMenuPredicate = std::function<bool()>;       // empty: absent
using VaelMenuAction = std::function<void()>;

// The command modifier of a shortcut; Control on this platform.
inline constexpr Qt::KeyboardModifier kCommandModifier = Qt::ControlModifier;
inline constexpr Qt::KeyboardModifier kOptionModifier = Qt::AltModifier;

class VaelMenuElement {
public:
    struct Item {
        VaelTitleSource title;
        std::string keyEquivalent;         // "" means no shortcut
        Qt::KeyboardModifiers modifiers;   // applied only with a shortcut
        VaelMenuPredicate isEnabled;       // absent: always enabled
        VaelMenuPredicate isHidden;        // absent: never hidden; hidden also means disabled
        bool skipWhenEditingText = false;  // disabled while a text field has the focus
        VaelMenuAction action;
    };
    struct Divider {
        VaelMenuPredicate isHidden;  // absent: always shown
    };
    struct Submenu {
        VaelTitleSource title;
        std::function<std::vector<VaelMenuElement>()> items;  // built afresh each time it opens
    };

    static VaelMenuElement item(VaelTitleSource title, std::string keyEquivalent, Qt::KeyboardModifiers modifiers,
                                VaelMenuPredicate isEnabled, VaelMenuPredicate isHidden, bool skipWhenEditingText,
                                VaelMenuAction action);
    static VaelMenuElement divider(VaelMenuPredicate isHidden = {});
    static VaelMenuElement submenu(VaelTitleSource title, std::function<std::vector<VaelMenuElement>()> items);

    // "Language" with "System Language (<native name>)", a divider and every language by English
    // name; a check mark on the stored choice. Choosing an entry stores it and calls onSelect.
    static VaelMenuElement languageSubmenu(std::function<VaelLanguage()> current,
                                           std::function<void(VaelLanguage)> onSelect);

    const std::variant<Item, Divider, Submenu>& value() const { return value_; }
    const Item* asItem() const { return std::get_if<Item>(&value_); }
    const Divider* asDivider() const { return std::get_if<Divider>(&value_); }
    const Submenu* asSubmenu() const { return std::get_if<Submenu>(&value_); }

private:
    explicit VaelMenuElement(std::variant<Item, Divider, Submenu> value) : value_(std::move(value)) {}
    std::variant<Item, Divider, Submenu> value_;
};

// An extra top-level menu between Edit and Window.
class VaelCustomMenu {
public:
    VaelCustomMenu(VaelTitleSource title, std::vector<VaelMenuElement> elements)
        : title_(std::move(title)), elements_(std::move(elements)) {}
    // A fixed title, the same in every language.
    VaelCustomMenu(std::string title, std::vector<VaelMenuElement> elements)
        : title_([title = std::move(title)] { return title; }), elements_(std::move(elements)) {}
    VaelCustomMenu(const char* title, std::vector<VaelMenuElement> elements)
        : VaelCustomMenu(std::string(title), std::move(elements)) {}

    const VaelTitleSource& title() const { return title_; }
    const std::vector<VaelMenuElement>& elements() const { return elements_; }

private:
    VaelTitleSource title_;
    std::vector<VaelMenuElement> elements_;
};

// Handlers that take over items of the standard Edit menu. An absent action leaves its item on
// the standard editing action of the focused widget; `duplicate` present adds a Duplicate item.
struct VaelEditMenuOverrides {
    VaelMenuAction undo;
    VaelMenuPredicate canUndo;  // asked only with `undo`
    VaelMenuAction redo;
    VaelMenuPredicate canRedo;  // asked only with `redo`
    VaelMenuAction cut;
    VaelMenuAction copy;
    VaelMenuAction paste;
    VaelMenuAction duplicate;
    VaelMenuAction selectAll;
};

}  // namespace vael
