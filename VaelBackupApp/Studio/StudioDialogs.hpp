#pragma once
// The modal questions the view model asks: an alert with buttons, and a masked prompt for a
// secret. The program shows them as dialogs; tests answer them from a script. Both block the
// caller until answered, so events (timers among them) keep running while they are open.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vael {

struct StudioAlert {
    enum class Style { informational, warning };
    Style style = Style::informational;
    std::string message;
    std::string informativeText;
    // Left to right as read; the last is the one Escape presses.
    std::vector<std::string> buttons;
    // The one Enter presses: the first unless the question is one whose first answer destroys
    // something, where a slip of the key must not give it.
    std::size_t defaultButton = 0;

    bool operator==(const StudioAlert&) const = default;
};

struct StudioSecretPrompt {
    std::string message;
    std::string informativeText;
    std::string placeholder;
    std::string acceptButton;
    std::string cancelButton;

    bool operator==(const StudioSecretPrompt&) const = default;
};

// A modal panel choosing one file or folder.
struct StudioFilePanel {
    enum class Kind { openFolder, openFile, saveFile };
    Kind kind = Kind::openFile;
    // What to choose, as the panel's title says it.
    std::string message;
    // The accept button's label; empty for the panel's own.
    std::string acceptLabel;
    // For a save panel: the proposed file name.
    std::string proposedName;
    // For files: the one type offered, as "JSON (*.json)"; empty for any.
    std::string fileType;
    // The folder the panel opens in (its nearest folder that exists); the home folder when none,
    // never the folder the program was started in.
    std::optional<std::string> directory{};
    // Whether hidden files and folders (names starting with ".") are listed.
    bool showsHidden = false;

    bool operator==(const StudioFilePanel&) const = default;
};

class StudioDialogs {
public:
    virtual ~StudioDialogs() = default;
    // The index of the button pressed; nothing when the alert was closed without one.
    virtual std::optional<std::size_t> runAlert(const StudioAlert& alert) = 0;
    // Closes the open alert showing `alert`, if any, as though it were closed without an answer:
    // for a question that what happened meanwhile has made moot.
    virtual void dismissAlert(const StudioAlert& alert) { (void)alert; }
    // The text exactly as typed when accepted; nothing when cancelled.
    virtual std::optional<std::string> promptSecret(const StudioSecretPrompt& prompt) = 0;
    // The chosen path; nothing when cancelled. Without a panel to show, every panel is cancelled.
    virtual std::optional<std::string> choosePath(const StudioFilePanel& panel) {
        (void)panel;
        return std::nullopt;
    }
    // Any number of files and folders chosen together, in the order the panel gives them, in a
    // panel titled `title` that opens in the home folder; empty when cancelled or without a panel
    // to show.
    virtual std::vector<std::string> chooseFilesAndFolders(const std::string& title) {
        (void)title;
        return {};
    }
};

}  // namespace vael
