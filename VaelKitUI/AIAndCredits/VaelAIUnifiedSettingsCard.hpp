#pragma once
// The AI settings card a suite application places in its settings window: the credits account
// and this application's caps, quick model picks, a browser over every known model, the provider
// with an own API key, and the catalogue and endpoint settings.
//
// The card keeps nothing: the host owns the configuration (read and written through the getter
// and setter, a whole value per choice) and the API key (stored and removed through callbacks
// that say whether they worked). The card observes the shared credits and catalogue stores and
// updates its widgets in place, so a field being typed into keeps its text and focus.

#include "VaelKit/AI/VaelAIConfig.hpp"
#include "VaelKit/AI/VaelAIModelCatalogStore.hpp"
#include "VaelKit/AIAndCreditsViews/VaelAIModelSelection.hpp"
#include "VaelKit/AIAndCreditsViews/VaelLanguageAwareUIState.hpp"
#include "VaelKit/AIAndCreditsViews/VaelUnifiedModelRows.hpp"
#include "VaelKit/Credits/VaelCreditsAccountStore.hpp"
#include "VaelKitUI/AIAndCredits/AIAndCreditsParts.hpp"
#include "VaelKitUI/AIAndCredits/VaelCreditsViews.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QColor>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace vael {

class VaelButton;

// What the card remembers while it exists; nothing of it is kept beyond.
class VaelAIUnifiedSettingsUIState : public VaelLanguageAwareUIState {
public:
    explicit VaelAIUnifiedSettingsUIState(std::shared_ptr<VaelMainExecutor> executor)
        : VaelLanguageAwareUIState(std::move(executor)) {}
    std::string searchQuery;
    VaelAIModelFilterCategory selectedCategory = VaelAIModelFilterCategory::all;
    std::string apiKeyInput;
    std::optional<std::string> apiKeyFeedback;
    bool apiKeyFeedbackIsFailure = false;
    bool showBudgetEditor = false;
    bool showAllModels = false;
    bool showOwnKeySection = false;
    bool showAdvancedSettings = false;
};

class VaelAIUnifiedSettingsCard : public QWidget {
    Q_OBJECT
public:
    struct Host {
        std::function<VaelAIConfig()> config;
        std::function<void(const VaelAIConfig&)> setConfig;
        bool hasSavedAPIKey = false;
        // Each returns whether the host stored or removed the key.
        std::function<bool(const std::string& key)> onSaveAPIKey;
        std::function<bool()> onClearAPIKey;      // absent: no Clear button
        std::function<void()> onConnectVaelMind;  // absent: no connect button
    };

    VaelAIUnifiedSettingsCard(Host host, QColor accentColor, std::optional<VaelLanguage> language,
                              std::shared_ptr<VaelCreditsAccountStore> creditsStore,
                              std::shared_ptr<VaelAIModelCatalogStore> catalogStore, QWidget* parent = nullptr);
    ~VaelAIUnifiedSettingsCard() override;

    // The host changed the configuration, or now holds (or no longer holds) a key.
    void configurationChanged();
    void setHasSavedAPIKey(bool saved);

    VaelLanguage language() const;
    const VaelAIUnifiedSettingsUIState& uiState() const { return uiState_; }
    const std::vector<VaelUnifiedModelRowItem>& rows() const { return rows_; }
    int rowBuilds() const { return rowBuilds_; }

    // For tests and the demo: the parts a user reaches.
    VaelCreditsAuthBlock* authBlock() const { return auth_; }
    VaelAppBudgetEditorBlock* budgetEditor() const { return editor_; }
    aiviews::DisclosureRow* budgetToggle() const { return budgetToggle_; }
    QLabel* balanceLabel() const { return balance_; }
    QLabel* errorLabel() const { return errorText_; }
    QWidget* errorPanel() const { return errorPanel_; }
    QLabel* activePill() const { return activePill_; }
    // The quick-pick tiles in order, each named after its pick.
    std::vector<aiviews::SurfaceButton*> quickPickTiles() const;
    aiviews::DisclosureRow* allModelsHeader() const { return allModelsHeader_; }
    aiviews::DisclosureRow* ownKeyHeader() const { return ownKeyHeader_; }
    aiviews::DisclosureRow* advancedHeader() const { return advancedHeader_; }
    QLineEdit* searchField() const { return search_; }
    std::vector<aiviews::Chip*> categoryChips() const;
    // The rows made so far; the list makes more as it is scrolled.
    std::vector<aiviews::SurfaceButton*> modelRowButtons() const;
    QScrollArea* modelList() const { return list_; }
    QLabel* emptyListLabel() const { return emptyList_; }
    std::vector<aiviews::SurfaceButton*> providerTiles() const { return providerTiles_; }
    QLineEdit* apiKeyField() const { return apiKey_; }
    VaelButton* saveKeyButton() const { return saveKey_; }
    VaelButton* clearKeyButton() const { return clearKey_; }
    QLabel* apiKeyFeedbackLabel() const { return keyFeedback_; }
    QLabel* catalogStatusLabel() const { return catalogStatus_; }
    VaelButton* updateCatalogButton() const { return updateCatalog_; }
    QLineEdit* endpointField() const { return endpoint_; }
    QLineEdit* modelField() const { return model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildCreditsSection();
    QWidget* buildQuickPicksSection();
    QWidget* buildAllModelsSection();
    QWidget* buildOwnKeySection();
    QWidget* buildAdvancedSection();

    void refreshAll();
    void refreshCredits();
    void refreshQuickPicks();
    void refreshAllModels(bool rebuildList);
    void refreshOwnKey();
    void refreshAdvanced();
    // Rebuilds the rows when the catalogue, the discovered models or the language changed.
    bool updateRows();
    void buildMoreRows();
    void choose(const VaelUnifiedModelRowItem& row);
    void selectProvider(VaelAIProvider provider);
    void writeConfig(const VaelAIConfig& config);
    QString t(std::string_view en, std::string_view tr) const;

    Host host_;
    QColor accent_;
    std::optional<VaelLanguage> override_;
    std::shared_ptr<VaelCreditsAccountStore> credits_;
    std::shared_ptr<VaelAIModelCatalogStore> catalog_;
    VaelAIUnifiedSettingsUIState uiState_;

    std::vector<VaelUnifiedModelRowItem> rows_;
    std::optional<VaelAIModelCatalogDocument> rowsDocument_;
    std::vector<VaelAIDiscoveredLocalModel> rowsDiscovered_;
    std::optional<VaelLanguage> rowsLanguage_;
    int rowBuilds_ = 0;
    std::string listSignature_;
    std::string listIDs_;
    std::string picksSignature_;
    // The browser's filtered rows and how many of them have widgets yet.
    static constexpr std::size_t kRowBatch = 12;
    std::vector<VaelUnifiedModelRowItem> listRows_;
    VaelAIConfig listConfig_;
    std::size_t builtRows_ = 0;

    // Credits section
    aiviews::Dot* creditsDot_ = nullptr;
    QLabel* creditsTitle_ = nullptr;
    VaelButton* creditsRefresh_ = nullptr;
    aiviews::MiniSpinner* creditsSpinner_ = nullptr;
    aiviews::Chip* notConnected_ = nullptr;
    QWidget* accountItems_ = nullptr;
    QLabel* balance_ = nullptr;
    QLabel* dollars_ = nullptr;
    QLabel* email_ = nullptr;
    VaelButton* topUp_ = nullptr;
    VaelButton* spending_ = nullptr;
    VaelButton* signOut_ = nullptr;
    QWidget* summaryBox_ = nullptr;
    VaelAppBudgetSummaryBlock* summary_ = nullptr;
    aiviews::DisclosureRow* budgetToggle_ = nullptr;
    VaelAppBudgetEditorBlock* editor_ = nullptr;
    QWidget* connectItems_ = nullptr;
    QLabel* pitch_ = nullptr;
    VaelCreditsAuthBlock* auth_ = nullptr;
    QWidget* errorPanel_ = nullptr;
    QLabel* errorText_ = nullptr;

    // Quick picks
    QLabel* picksTitle_ = nullptr;
    QLabel* picksSubtitle_ = nullptr;
    QLabel* activePill_ = nullptr;
    QGridLayout* picksGrid_ = nullptr;
    QWidget* picksHolder_ = nullptr;
    // One tile per pick, kept while the pick is offered: a tile's click changes what it shows.
    struct PickTile {
        aiviews::SurfaceButton* tile;
        QLabel* title;
        aiviews::Chip* badge;
        QLabel* description;
        QLabel* name;
    };
    std::optional<VaelKeyedRows<VaelQuickPick, PickTile>> pickTiles_;
    std::map<VaelQuickPick, VaelUnifiedModelRowItem> pickRows_;

    // All models
    aiviews::DisclosureRow* allModelsHeader_ = nullptr;
    QWidget* allModelsBody_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* searchClear_ = nullptr;
    QWidget* chipsHolder_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* listContent_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    // The browser's rows, kept by what they show (the model, the language, the catalogue): choosing
    // a model with a click on its row only changes how the rows look.
    struct ModelRow {
        aiviews::SurfaceButton* button;
        QWidget* checkmark;
    };
    std::optional<VaelKeyedRows<std::string, ModelRow>> modelRows_;
    std::map<std::string, VaelUnifiedModelRowItem> modelRowItems_;
    void showModelRows();
    ModelRow makeModelRow(const VaelUnifiedModelRowItem& row);
    QLabel* emptyList_ = nullptr;

    // Own key
    aiviews::DisclosureRow* ownKeyHeader_ = nullptr;
    QWidget* ownKeyBody_ = nullptr;
    QLabel* ownKeyIntro_ = nullptr;
    VaelButton* connectVaelMind_ = nullptr;
    std::vector<aiviews::SurfaceButton*> providerTiles_;
    std::vector<QLabel*> providerTitles_;
    std::vector<QLabel*> providerSubtitles_;
    std::vector<QWidget*> providerChecks_;
    QWidget* keyBlock_ = nullptr;
    QLabel* keyHeading_ = nullptr;
    QWidget* keySaved_ = nullptr;
    QLabel* keySavedText_ = nullptr;
    QLineEdit* apiKey_ = nullptr;
    VaelButton* saveKey_ = nullptr;
    VaelButton* clearKey_ = nullptr;
    QLabel* keyFeedback_ = nullptr;
    QWidget* statusLine_ = nullptr;
    QLabel* statusText_ = nullptr;
    QWidget* statusIconHolder_ = nullptr;

    // Advanced
    aiviews::DisclosureRow* advancedHeader_ = nullptr;
    QWidget* advancedBody_ = nullptr;
    QLabel* catalogStatus_ = nullptr;
    VaelButton* updateCatalog_ = nullptr;
    aiviews::MiniSpinner* updateSpinner_ = nullptr;
    QLabel* manualHeading_ = nullptr;
    QLabel* endpointLabel_ = nullptr;
    QLabel* modelLabel_ = nullptr;
    QLineEdit* endpoint_ = nullptr;
    QLineEdit* model_ = nullptr;

    std::unique_ptr<VaelStoreObservation> creditsObservation_;
    VaelAIModelCatalogStore::ObserverId catalogObserver_ = 0;
};

}  // namespace vael
