#pragma once
// One file of a snapshot as the backup library rebuilt it in memory: text, a picture, the hex of
// a binary file's first bytes, or the note that the file is too large to preview. The sheet only
// renders what it is given and writes nothing; closing (the close button, Escape, the window's
// own close) and "Restore This File…" call back and leave the dismissal to the presenter.

#include "VaelBackupCore/Restore/SnapshotFilePreview.hpp"
#include "VaelBackupCore/Vault/BackupFileRecord.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QDialog>
#include <QImage>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QPlainTextEdit;

namespace vael {

class VaelButton;

class SnapshotFilePreviewSheetView : public QDialog {
    Q_OBJECT
public:
    SnapshotFilePreviewSheetView(BackupFileRecord fileRecord, SnapshotFilePreview preview, VaelLanguage language,
                                 std::function<void()> onRestoreThisFile, std::function<void()> onClose,
                                 QWidget* parent = nullptr);

    // A picture whose decoding would take more memory than this is refused, whatever the file's size.
    static constexpr int imageAllocationLimitMB = 192;
    // The picture in `data`, or nothing when no image plugin reads it (or it is too large to decode).
    static std::optional<QImage> decodeImage(const Bytes& data);

    const BackupFileRecord& fileRecord() const { return fileRecord_; }
    const SnapshotFilePreview& preview() const { return preview_; }
    QLabel* fileNameLabel() const { return fileName_; }
    // The detail line in full, as its label shortens it in the middle to fit.
    QString detailText() const;
    VaelButton* restoreButton() const { return restore_; }
    QAbstractButton* closeButton() const { return close_; }
    // Null unless the preview has that case (the image view is null when the picture cannot be decoded).
    QLabel* linesLabel() const { return lines_; }
    QLabel* truncationNote() const { return truncation_; }
    QPlainTextEdit* textView() const { return text_; }
    QWidget* imageView() const { return image_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* hexView() const { return hex_; }

    // Escape: the same as the close button.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildText(const SnapshotFilePreview::Text& text);
    QWidget* buildImage(const SnapshotFilePreview::Image& image);
    QWidget* buildBinary(const SnapshotFilePreview::BinarySummary& binary);
    QWidget* buildTooLarge(const SnapshotFilePreview::TooLarge& tooLarge);
    QWidget* centredMessage(const QString& text);

    BackupFileRecord fileRecord_;
    SnapshotFilePreview preview_;
    VaelLanguage language_;
    std::function<void()> onRestoreThisFile_;
    std::function<void()> onClose_;
    QLabel* fileName_;
    QLabel* detail_;
    VaelButton* restore_;
    QAbstractButton* close_;
    QLabel* lines_ = nullptr;
    QLabel* truncation_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QWidget* image_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* hex_ = nullptr;
};

}  // namespace vael
