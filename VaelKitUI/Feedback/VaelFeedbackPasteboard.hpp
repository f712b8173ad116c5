#pragma once
// The clipboard capture of the feedback client: whatever image the user copied, as a PNG
// attachment for a note. It reads the desktop's clipboard, so it lives with the kit's widgets.

#include "VaelKit/Feedback/VaelFeedbackRecords.hpp"

#include <optional>

class QClipboard;

namespace vael::VaelFeedbackService {

// The first source that gives PNG bytes: the clipboard's "image/png" data when not empty, taken
// unchanged; else its "image/tiff" data, decoded and encoded as PNG; else any image the clipboard
// offers, encoded as PNG. The attachment is "clipboard-<seconds since 1970>.png", "image/png",
// with a new identity; nothing when the clipboard holds no image that decodes. The size limit
// of an upload is not applied here. `clipboard` is the application's when null.
std::optional<VaelFeedbackScreenshot> readScreenshotFromPasteboard(QClipboard* clipboard = nullptr);

}  // namespace vael::VaelFeedbackService
