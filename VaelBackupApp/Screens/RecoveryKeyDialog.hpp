#pragma once
// Shows a vault's recovery key once: selectable, copyable to the clipboard marked as a secret so
// clipboard histories and password-manager aware tools leave it out, and confirmed by the user.

#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QDialog>

#include <string>

class QMimeData;

namespace vael {

class VaelButton;

class RecoveryKeyDialog : public QDialog {
    Q_OBJECT
public:
    // `planName`, when given, names the plan whose vault the key opens.
    RecoveryKeyDialog(std::string recoveryKey, VaelLanguage language, QWidget* parent = nullptr,
                      const std::string& planName = {});

    // The clipboard content of a copied key: the key as plain text, the KDE password-manager hint
    // and the concealed-type marker with no bytes.
    static QMimeData* concealedKeyData(const std::string& recoveryKey);
    static constexpr const char* concealedType = "org.nspasteboard.ConcealedType";
    static constexpr const char* passwordManagerHintType = "x-kde-passwordManagerHint";

    VaelButton* copyButton() const { return copy_; }
    VaelButton* confirmButton() const { return confirm_; }
    bool copied() const { return copied_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void copyKey();
    void showState();

    std::string recoveryKey_;
    VaelLanguage language_;
    bool copied_ = false;
    VaelButton* copy_;
    VaelButton* confirm_;
};

}  // namespace vael
