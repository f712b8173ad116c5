#pragma once
// The kit's feedback composer: what the note is about, an e-mail address, an optional name, a
// short title and details, up to five screenshots (pasted from the clipboard or chosen from
// disk), sent to the maker's feedback site; an accepted note gives way to its receipt, from which
// the user starts another note or closes the sheet. Hosts present it and dismiss it when its
// close action runs; without one it offers no way to close and ignores Escape.
//
// Sending runs on a worker thread; its result comes back to the GUI thread and is dropped when
// the sheet is gone by then (the upload itself is never cancelled). Laid out right to left for
// Arabic, Persian and Hebrew.

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Feedback/VaelFeedbackRecords.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackSheetState.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QImage>
#include <QThreadPool>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace vael {

namespace feedbackui {
class ProminentButton;
class Surface;
}  // namespace feedbackui

class VaelFeedbackSheet : public QWidget {
    Q_OBJECT
public:
    // Asks the user for image files (PNG, JPEG, WebP, GIF; several at once) and returns them in
    // the order given, or nullopt when the user cancels. The default is a file dialog over the sheet.
    using ImageFileChooser = std::function<std::optional<std::vector<std::filesystem::path>>(QWidget* parent)>;

    static constexpr int sheetMinimumWidth = 560;
    static constexpr int sheetMinimumHeight = 540;
    static constexpr QSize thumbnailSize{112, 68};

    VaelFeedbackSheet(std::string appName, VaelAppVersion version, VaelProductPalette palette, VaelLanguage language,
                      std::optional<std::string> baseURL, std::function<void()> onClose = nullptr,
                      ImageFileChooser chooseImageFiles = nullptr, QWidget* parent = nullptr);

    const VaelFeedbackSheetState& uiState() const { return *state_; }

    // The picture of an attachment, scaled to fill `thumbnailSize` and cut to it; a null image when
    // the bytes do not decode, or claim a picture too large to decode at once (see the source).
    static QImage thumbnail(const Bytes& data);

    // Where notes are sent from. Not the application's shared pool: Qt's painting hands work to
    // that pool and waits for it, so an upload held there by a slow site would freeze every window
    // once the pool (as many threads as cores) is taken.
    static QThreadPool& uploadThreads();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* headerRow();
    QWidget* composerForm();
    QWidget* kindCard();
    QWidget* fieldsCard();
    QWidget* screenshotCard();
    QWidget* errorBanner();
    QWidget* actionRow();
    QWidget* receiptCard(const VaelFeedbackReceipt& receipt);
    QWidget* screenshotTile(const VaelFeedbackScreenshot& screenshot);

    void pasteFromClipboard();
    void pickScreenshotsFromDisk();
    void submitFeedback();
    void finishSubmission(std::optional<VaelFeedbackReceipt> receipt, std::optional<VaelFeedbackError> serviceError,
                          std::string otherError);
    void startAnotherNote();
    void openWebForm() const;

    void refresh();
    void refreshStrip();
    QString text(const char* en, const char* tr) const;

    std::string appName_;
    VaelAppVersion version_;
    VaelProductPalette palette_;
    VaelLanguage language_;
    std::optional<std::string> baseURL_;
    std::function<void()> onClose_;
    ImageFileChooser chooseImageFiles_;
    VaelFeedbackSheetState* state_;

    QWidget* composer_ = nullptr;
    QWidget* receiptHolder_ = nullptr;
    // The receipt's card, kept while the receipt is the same one (its buttons may be under a click).
    std::optional<VaelKeyedRows<VaelFeedbackReceipt, QWidget*>> receiptCard_;
    std::optional<VaelFeedbackReceipt> shownReceipt_;
    std::vector<std::pair<VaelFeedbackKind, QWidget*>> kindCells_;
    QLineEdit* emailField_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* subjectField_ = nullptr;
    QPlainTextEdit* messageEditor_ = nullptr;
    QLabel* hint_ = nullptr;
    QScrollArea* strip_ = nullptr;
    QHBoxLayout* stripRow_ = nullptr;
    // One tile per screenshot, by id: a tile's remove button outlives the refresh it asks for.
    std::optional<VaelKeyedRows<Uuid, QWidget*>> stripTiles_;
    std::vector<Uuid> shownTiles_;
    std::map<Uuid, QImage> thumbnails_;
    feedbackui::Surface* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    feedbackui::ProminentButton* sendButton_ = nullptr;
};

}  // namespace vael
