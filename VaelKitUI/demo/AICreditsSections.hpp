#pragma once
// The demo's AI & Credits page: the AI settings card, the credits pill and the wallet, over a
// host that keeps the AI configuration in a JSON file and the API key in the secret store.

#include "VaelKit/AI/VaelAIConfig.hpp"
#include "VaelKit/AI/VaelAIModelCatalogStore.hpp"
#include "VaelKit/Credits/VaelCreditsAccountStore.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"

#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

namespace vael {

class VaelAIUnifiedSettingsCard;
class VaelCreditsHeaderPill;
class VaelCreditsWalletPopover;

class AICreditsDemoPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::string_view keyService = "com.zantheron.vaelkit-component-demo";
    static constexpr std::string_view keyAccount = "ai-api-key";

    struct Options {
        std::filesystem::path configFile = defaultConfigFile();
        std::shared_ptr<VaelCreditsAccountStore> credits;  // null: the shared store
        std::shared_ptr<VaelAIModelCatalogStore> catalog;  // null: the shared store
        std::optional<VaelLanguage> language;
    };
    explicit AICreditsDemoPage(Options options, QWidget* parent = nullptr);

    // $VAELKIT_DEMO_AI_CONFIG, else "ai-config.json" in the demo's folder under the user's
    // configuration folder.
    static std::filesystem::path defaultConfigFile();

    VaelAIUnifiedSettingsCard* card() const { return card_; }
    VaelCreditsHeaderPill* pill() const { return pill_; }
    VaelCreditsWalletPopover* wallet() const { return wallet_; }
    const VaelAIConfig& config() const { return config_; }

private:
    void store(const VaelAIConfig& config);
    std::filesystem::path configFile_;
    VaelAIConfig config_;
    VaelAIUnifiedSettingsCard* card_;
    VaelCreditsHeaderPill* pill_;
    VaelCreditsWalletPopover* wallet_;
};

}  // namespace vael
