/*
 * Builds a page around one configuration held in memory and mirrored to a file. The constructor
 * loads the file, wires the settings card to the page through host callbacks, and then lays out
 * the card beside the credits widgets. Edits come back through the host into store(), which
 * updates memory before disk. The card, pill and wallet receive the same credits store.
 */
#include "VaelKitUI/demo/AICreditsSections.hpp"

#include "Platform/FileIO.hpp"
#include "Platform/FileSystem.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "VaelKitUI/AIAndCredits/VaelAIUnifiedSettingsCard.hpp"
#include "VaelKitUI/AIAndCredits/VaelCreditsViews.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <cstdlib>

namespace vael {

std::filesystem::path AICreditsDemoPage::defaultConfigFile() {
    // An empty variable counts as unset.
    if (const char* chosen = std::getenv("VAELKIT_DEMO_AI_CONFIG"); chosen && *chosen) return chosen;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(base.toStdString()) / "vaelkit-component-demo" / "ai-config.json";
}

AICreditsDemoPage::AICreditsDemoPage(Options options, QWidget* parent)
    : QWidget(parent), configFile_(options.configFile), config_(VaelAIProvider::zantherOnCredits) {
    auto credits = options.credits ? options.credits : VaelCreditsAccountStore::shared();
    auto catalog = options.catalog ? options.catalog : VaelAIModelCatalogStore::shared();
    // A file that is missing or does not read leaves the default configuration.
    try {
        // A missing file skips the assignment and a failed decode throws before it, so config_
        // keeps the value from the initialiser list in both cases.
        if (auto text = platform::readFileText(platform::FileSystem::real(), configFile_))
            config_ = VaelAIConfig::decode(*text);
    } catch (const std::exception&) {
    }

    const std::string service(keyService);
    const std::string account(keyAccount);
    VaelAIUnifiedSettingsCard::Host host;
    // The callbacks capture the page itself, so the page must outlive any call the card makes
    // through them.
    host.config = [this] { return config_; };
    host.setConfig = [this](const VaelAIConfig& config) { store(config); };
    host.hasSavedAPIKey = VaelKeychainStore::exists(service, account);
    host.onSaveAPIKey = [this, service, account](const std::string& key) {
        try {
            VaelKeychainStore::save(key, service, account);
        } catch (const std::exception&) {
            return false;
        }
        // Queued, so the card is updated from the event loop after its own callback has returned
        // rather than in the middle of it. With the page as context, the call is dropped if the
        // page is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { card_->setHasSavedAPIKey(true); }, Qt::QueuedConnection);
        return true;
    };
    host.onClearAPIKey = [this, service, account] {
        VaelKeychainStore::remove(service, account);
        // Success is judged by looking the key up again, so a removal that left it in place
        // reports false and the card keeps its saved state.
        const bool removed = !VaelKeychainStore::exists(service, account);
        if (removed)
            QMetaObject::invokeMethod(
                this, [this] { card_->setHasSavedAPIKey(false); }, Qt::QueuedConnection);
        return removed;
    };

    const QColor accent = vaelQColor(VaelGlassTokens::accentViolet);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    card_ = new VaelAIUnifiedSettingsCard(host, accent, options.language, credits, catalog);
    card_->setObjectName("aiSettingsCard");
    card_->setFixedWidth(560);
    row->addWidget(card_, 0, Qt::AlignTop);
    auto* side = new QVBoxLayout;
    side->setSpacing(10);
    auto* header = new QHBoxLayout;
    auto* caption = new QLabel(QStringLiteral("Header pill"));
    caption->setStyleSheet(QStringLiteral("color: rgba(255,255,255,184);"));
    header->addWidget(caption);
    header->addStretch();
    pill_ = new VaelCreditsHeaderPill(credits, accent, options.language);
    pill_->setObjectName("creditsPill");
    header->addWidget(pill_);
    side->addLayout(header);
    wallet_ = new VaelCreditsWalletPopover(credits, accent, options.language);
    wallet_->setObjectName("creditsWallet");
    side->addWidget(wallet_);
    side->addStretch();
    row->addLayout(side);
}

void AICreditsDemoPage::store(const VaelAIConfig& config) {
    // Memory comes first: the card reads the new value back through the host even when the write
    // below fails.
    config_ = config;
    try {
        // The folder may not exist on a first run, and the write needs it.
        std::filesystem::create_directories(configFile_.parent_path());
        platform::writeFileAtomically(platform::FileSystem::real(), configFile_, config_.encode());
    } catch (const std::exception&) {
        // The demo goes on with the configuration in memory.
    }
}

}  // namespace vael
