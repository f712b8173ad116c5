#pragma once
// The local socket through which the one running instance of a suite program takes the requests of
// later launches, and the request every launch may send there. The desktop kit's single-instance
// guard listens on it; the suite catalogue asks it whether that program runs.

#include <filesystem>
#include <string_view>

namespace vael::VaelSingleInstanceSocket {

// Asks the listening instance to come forward.
inline constexpr std::string_view reopenRequest = "reopen\n";

// $XDG_RUNTIME_DIR (else $TMPDIR, else /tmp) + "vael-<slug>-<uid>.sock", the slug being the
// application's name without punctuation, in lower case.
std::filesystem::path path(std::string_view appName);

// Whether a process of this user listens on the application's socket now. Connects and leaves at
// once without a request, which the listener ignores.
bool isListening(std::string_view appName);

// Sends `reopenRequest` to the listening instance; false when none of this user listens.
bool requestReopen(std::string_view appName);

}  // namespace vael::VaelSingleInstanceSocket
