// The AI and credits views offscreen, over the real credits and catalogue stores talking to
// stand-ins for the gateway and the catalogue service on 127.0.0.1.

#include "Platform/Desktop.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKit/AI/VaelAIModelRegistry.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKit/tests/CreditsTestSupport.hpp"
#include "VaelKitUI/AIAndCredits/VaelAIUnifiedSettingsCard.hpp"
#include "VaelKitUI/AIAndCredits/VaelCreditsViews.hpp"
#include "VaelKitUI/Concurrency/VaelQtMainExecutor.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "testsupport/TestSupport.hpp"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace vael;
using test::FakeCreditsService;

namespace {

// Runs the event loop until `done` holds; the stores post their outcomes to it.
bool waitFor(const std::function<bool()>& done, int ms = 20000) { return QTest::qWaitFor(done, ms); }

// Clicks by calling the button, without a real pointer. The assertions leave only this helper, not
// the test that called it, so after a failure here the test runs on with the click not done.
void click(QAbstractButton* button) {
    ASSERT_TRUE(button);
    QCoreApplication::processEvents();  // widgets added to a shown layout appear in the next turn
    ASSERT_TRUE(button->isVisibleTo(button->window())) << button->text().toStdString();
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    button->click();
}

// Asks whether the widget would be seen once its window is shown, so it also works for a window
// that is not on screen. Null counts as not shown.
bool shown(const QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Real stores over two local HTTP servers. The members are built in the order they are declared,
// and the constructor body then makes the stores from them. Destruction runs the other way, so the
// fixture lets go of the stores before the servers they talk to.
class AIAndCreditsViews : public ::testing::Test {
protected:
    AIAndCreditsViews() {
        // Pins the language, since the tests compare English texts and must not depend on the
        // machine's locale.
        platform::UserDefaults::standard().setString(kLanguageDefaultsKey, "en");
        // Records the target and reports success, so no browser opens. The function holds `this`,
        // which is why the destructor has to take it out again.
        platform::setDesktopHandoffForTesting([this](const platform::DesktopRequest& request) {
            opened_.push_back(request.target);
            return true;
        });
        // The handler runs on a thread of the server, while the tests change its two switches from
        // their own; hence both are atomic.
        catalogue_.server().Get("/models.json", [this](const httplib::Request&, httplib::Response& res) {
            if (catalogueFails_) {
                res.status = 500;
                // Fails twice over, by status and by a body that is not valid JSON.
                res.set_content("{garbage", "application/json");
                return;
            }
            // Starts from the bundled list and adds copies of its first model. With `extraModels_`
            // at 2 these are extra/model-0 and extra/model-1.
            VaelAIModelCatalogDocument document = VaelAIModelRegistry::loadBundledFallback();
            const VaelAIModelSpec sample = document.models.front();
            for (int i = 0; i < extraModels_; ++i) {
                VaelAIModelSpec copy = sample;
                copy.id = "extra/model-" + std::to_string(i);
                copy.providerId = "extra";
                copy.apiModelId = "model-" + std::to_string(i);
                // The copies must not share the aliases of the model they were made from, or one
                // alias would stand for several models.
                copy.aliases.clear();
                copy.displayName = "Extra " + std::to_string(i);
                document.models.push_back(copy);
            }
            res.set_content(document.encode(), "application/json");
        });
        executor_ = std::make_shared<VaelQtMainExecutor>();
        credits_ = VaelCreditsAccountStore::create(manager_, {executor_, &Clock::system(), 60, gateway_.endpoint()});
        auto registry = std::make_shared<VaelAIModelRegistry>(
            home_.home() / "catalogue", catalogue_.endpoint() + "/models.json", std::make_shared<HttpSession>());
        VaelAIModelCatalogStore::Environment environment;
        environment.executor = executor_;
        // The server ends as the lambda returns, which leaves an address that was just given up.
        // Looking for local models there finds nothing, even on a machine that runs Ollama or LM
        // Studio.
        const std::string gone = [] {
            test::LoopbackHttpServer server;
            return server.endpoint();
        }();
        environment.ollamaBaseURL = gone;
        environment.lmStudioBaseURL = gone + "/v1";
        catalog_ = VaelAIModelCatalogStore::create(registry, environment);
    }
    // Both settings belong to the process, not the fixture. Left in place, the next test would
    // call into a destroyed object or start in Turkish.
    ~AIAndCreditsViews() override {
        platform::setDesktopHandoffForTesting(nullptr);
        setCurrentLanguage(VaelLanguage::en);
    }

    // Saves the token and waits for one full refresh. Test data that the first profile must
    // contain has to be configured before this call.
    void signIn() {
        manager_->saveToken(FakeCreditsService::kToken);
        bool done = false;
        credits_->refresh([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
        ASSERT_TRUE(credits_->isSignedIn());
    }

    // Loads both stores, so a card shown afterwards meets settled data.
    void settle() {
        // One flag for each store, because the two answers may arrive in either order.
        bool credits = false;
        bool catalogue = false;
        credits_->refreshIfStale(300, [&] { credits = true; });
        catalog_->refresh(false, true, [&] { catalogue = true; });
        ASSERT_TRUE(waitFor([&] { return credits && catalogue; }));
    }

    // Makes a card whose host callbacks lead into this fixture, so a test reads the effect of a
    // click from `config_`, `writes_` and `keys_`. Without a language the card follows the current
    // one. The caller shows it.
    std::unique_ptr<VaelAIUnifiedSettingsCard> card(std::optional<VaelLanguage> language = std::nullopt) {
        VaelAIUnifiedSettingsCard::Host host;
        host.config = [this] { return config_; };
        host.setConfig = [this](const VaelAIConfig& c) {
            config_ = c;
            ++writes_;
        };
        host.hasSavedAPIKey = false;
        host.onSaveAPIKey = [this](const std::string& key) {
            keys_.push_back(key);
            // The switch is read at each call, so a test can let one save succeed and the next one
            // fail. The key is recorded in both cases.
            return keyStoreWorks_;
        };
        host.onClearAPIKey = [this] { return keyStoreWorks_; };
        auto made = std::make_unique<VaelAIUnifiedSettingsCard>(host, vaelQColor(VaelGlassTokens::accentViolet),
                                                                language, credits_, catalog_);
        made->resize(560, 1400);
        return made;
    }

    // Declared first because the account folder and the catalogue folder lie in it; it therefore
    // outlives everything that uses them.
    test::TestHome home_;
    test::ScopedEnv catalogueVariable_{"ZANTHERON_AI_MODELS_URL", std::nullopt};
    test::ScopedEnv gatewayVariable_{"ZANTHERON_API_URL", std::nullopt};
    FakeCreditsService gateway_;
    test::LoopbackHttpServer catalogue_;
    std::atomic<bool> catalogueFails_{false};
    std::atomic<int> extraModels_{0};
    // Initialised from `home_` and `gateway_`, so it has to stay below both.
    std::shared_ptr<VaelCreditsAccountManager> manager_ =
        std::make_shared<VaelCreditsAccountManager>(home_.home() / "account", std::nullopt, gateway_.endpoint());
    std::shared_ptr<VaelQtMainExecutor> executor_;
    std::shared_ptr<VaelCreditsAccountStore> credits_;
    std::shared_ptr<VaelAIModelCatalogStore> catalog_;
    std::vector<std::string> opened_;
    // Starts on a local provider, so a pick of a managed or cloud model shows up as a change.
    VaelAIConfig config_ = VaelAIConfig(VaelAIProvider::ollamaLocal);
    int writes_ = 0;
    std::vector<std::string> keys_;
    bool keyStoreWorks_ = true;
};

TEST_F(AIAndCreditsViews, APastedConnectionCodeSignsInAndTheCardShowsTheBalance) {
    auto c = card();
    c->show();
    // The test starts no load itself; showing the card does. The number of models is checked as
    // well, since a store that has not begun is not syncing either.
    ASSERT_TRUE(waitFor([&] { return !catalog_->isSyncing() && catalog_->document().models.size() > 0; }));
    EXPECT_FALSE(shown(c->balanceLabel()));
    VaelCreditsAuthBlock* auth = c->authBlock();
    ASSERT_TRUE(shown(auth));
    EXPECT_FALSE(shown(auth->switchAccountToggle())) << "nothing to switch while signed out";
    EXPECT_FALSE(shown(auth->tokenField()));
    click(auth->otherOptionsToggle());
    click(auth->connectionCodeButton());
    ASSERT_TRUE(shown(auth->tokenField()));
    EXPECT_EQ(auth->tokenField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(auth->saveTokenButton()->isEnabled());
    QTest::keyClicks(auth->tokenField(), "   ");
    EXPECT_FALSE(auth->saveTokenButton()->isEnabled()) << "blanks only";
    auth->tokenField()->clear();
    // The blanks on both sides stand for a careless paste; they must not stop the sign-in that
    // follows.
    QTest::keyClicks(auth->tokenField(), QString(" ") + FakeCreditsService::kToken + " ");
    click(auth->saveTokenButton());

    ASSERT_TRUE(waitFor([&] { return shown(c->balanceLabel()); }));
    EXPECT_EQ(c->balanceLabel()->text(), "5,000 cr");
    // Looks on disk rather than in the store, so the token is known to have been written.
    EXPECT_NE(readFile(manager_->primaryAccountFile()).find(FakeCreditsService::kToken), std::string::npos);
    EXPECT_FALSE(shown(c->errorPanel()));

    // Made after the balance has arrived, so it must take the store's present figures when it is
    // constructed, without waiting for a change.
    VaelCreditsHeaderPill pill(credits_, Qt::cyan, std::nullopt);
    EXPECT_EQ(pill.label(), "5,000 cr");
    EXPECT_EQ(pill.toolTip(), "5,000 cr · ada@example.com");
}

TEST_F(AIAndCreditsViews, CapsAreValidatedSavedAndRemovedThroughTheGateway) {
    gateway_.configure([](auto& config) {
        // The daily spend of 60 lies above the limit of 50 on purpose, and the monthly limit has a
        // fraction. Configured before `signIn`, whose refresh is the first to read it.
        config.profile = {200, R"({"email":"ada@example.com","available_micros":5000000,"credit_unit_micros":1000,
            "current_app_budget":{"app":"VaelKitUITests","daily_limit_credits":50,"monthly_limit_credits":12.5,
            "spent_today_credits":60,"spent_month_credits":1}})"};
    });
    signIn();
    VaelCreditsWalletPopover wallet(credits_, Qt::cyan, VaelLanguage::en);
    wallet.show();
    VaelAppBudgetEditorBlock* editor = wallet.editor();
    ASSERT_TRUE(shown(editor));
    EXPECT_FALSE(shown(editor->dailyField()));
    click(editor->header());
    // A whole limit is shown without decimals, and 12.5 with two.
    EXPECT_EQ(editor->dailyField()->text(), "50");
    EXPECT_EQ(editor->monthlyField()->text(), "12.50");
    EXPECT_TRUE(shown(editor->clearButton()));

    // Text, a negative number and one too large for a double: each must be turned down in the
    // editor with the same message.
    for (const char* bad : {"abc", "-5", "1e999"}) {
        editor->dailyField()->clear();
        QTest::keyClicks(editor->dailyField(), bad);
        click(editor->saveButton());
        EXPECT_EQ(editor->messageLabel()->text(), "Enter valid non-negative numbers (or leave blank for unlimited).");
    }
    // Gives a request sent by mistake the time to arrive; checked at once, the list would be empty
    // even if one were on its way.
    QTest::qWait(50);
    EXPECT_TRUE(gateway_.budgetCalls().empty()) << "nothing is sent for a field that does not read";

    editor->dailyField()->clear();
    // A decimal comma is accepted and sent as 12.5, and the emptied monthly field is sent as null,
    // meaning no limit, not as 0.
    QTest::keyClicks(editor->dailyField(), "12,5");
    editor->monthlyField()->clear();
    click(editor->saveButton());
    ASSERT_TRUE(waitFor([&] { return editor->messageLabel()->text() == "App limits updated."; }));
    auto calls = gateway_.budgetCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "PUT /v1/app-budgets");
    EXPECT_NE(calls[0].second.find("\"daily_limit_credits\":12.5"), std::string::npos) << calls[0].second;
    EXPECT_NE(calls[0].second.find("\"monthly_limit_credits\":null"), std::string::npos) << calls[0].second;

    click(editor->clearButton());
    ASSERT_TRUE(waitFor([&] { return editor->messageLabel()->text() == "Caps removed."; }));
    // Fetched again because `calls` is a copy and does not grow with later requests.
    calls = gateway_.budgetCalls();
    ASSERT_EQ(calls.size(), 2u);
    // `rfind` with position 0 matches only at the start, so this tests the prefix and leaves the
    // rest of the path open.
    EXPECT_EQ(calls[1].first.rfind("DELETE /v1/app-budgets/", 0), 0u) << calls[1].first;
    EXPECT_EQ(editor->dailyField()->text(), "");

    // The summary shows the spend against the caps; the server sent no ratio.
    const auto amounts = wallet.findChildren<QLabel*>("spendAmount");
    ASSERT_EQ(amounts.size(), 2);
    // The share is worked out from the figures, 60 / 50 = 120%, and is not held at 100. The
    // amounts come from the profile set at the start, so they still name the limit of 50.
    EXPECT_EQ(amounts[0]->text(), "60 / 50 cr (120%)");
}

TEST_F(AIAndCreditsViews, AGatewayErrorKeepsTheFiguresAndShowsTheStoresError) {
    signIn();
    auto c = card();
    c->show();
    VaelCreditsWalletPopover wallet(credits_, Qt::cyan, std::nullopt);
    wallet.show();
    ASSERT_TRUE(waitFor([&] { return c->balanceLabel()->text() == "5,000 cr"; }));
    EXPECT_FALSE(shown(c->errorPanel()));
    // A failing status with a body that is not JSON, as a proxy in front of the service might
    // send.
    gateway_.configure([](auto& config) { config.profile = {502, "<html>bad gateway"}; });
    bool done = false;
    credits_->refresh([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    // Has to hold before the lines below read the optional.
    ASSERT_TRUE(credits_->lastError().has_value());
    EXPECT_TRUE(shown(c->errorPanel()));
    // Compared with the store's own text instead of a fixed sentence, so the wording can change
    // without touching this test.
    EXPECT_EQ(c->errorLabel()->text().toStdString(), *credits_->lastError());
    EXPECT_TRUE(shown(wallet.errorPanel()));
    EXPECT_EQ(wallet.errorLabel()->text().toStdString(), *credits_->lastError());
    EXPECT_EQ(c->balanceLabel()->text(), "5,000 cr") << "the last figures stay";
}

TEST_F(AIAndCreditsViews, AFailingCatalogueStillOffersTheManagedModelsAndAQuickPickWritesTheConfiguration) {
    // Set before `settle`, which is what loads the catalogue.
    catalogueFails_ = true;
    settle();
    auto c = card();
    c->show();
    std::size_t managed = 0;
    // Adding a bool counts the rows for which it is true.
    for (const auto& row : c->rows()) managed += row.isZantheronManaged;
    EXPECT_EQ(managed, 3u);
    auto tiles = c->quickPickTiles();
    ASSERT_FALSE(tiles.empty());
    // Keeps the pointers from before the click. The comparison further down is of addresses, so
    // tiles that were torn down and made again would fail it even if they looked the same.
    const std::vector<aiviews::SurfaceButton*> before = tiles;
    click(tiles[0]);
    EXPECT_EQ(config_.provider, VaelAIProvider::zantherOnCredits);
    // The address is resolved by the same function without an override, so the test does not
    // repeat the default.
    EXPECT_EQ(config_.model, "zantheron-auto");
    EXPECT_EQ(config_.endpointURL,
              VaelCreditsAccountManager::resolvedGatewayURL(std::nullopt) + "/v1/ai/chat/completions");
    EXPECT_EQ(c->activePill()->text(), "Active: Zantheron Auto (Smart Cost Router)");
    tiles = c->quickPickTiles();
    EXPECT_EQ(tiles, before) << "the tiles show the choice in place";
    EXPECT_EQ(tiles[0]->findChild<aiviews::Chip*>("badge")->text(), "✓ Selected");
}

TEST_F(AIAndCreditsViews, TheBrowserFiltersWithoutChangingItsCountAndMarksTheChosenRow) {
    settle();
    auto c = card();
    c->show();
    ASSERT_GT(catalog_->document().models.size(), 3u);
    const QString title = c->allModelsHeader()->title();
    // The number counts all rows, so the title must read the same after the search below has
    // hidden every one of them.
    EXPECT_EQ(title, QString("Browse & search all models (%1 models)").arg(c->rows().size()));
    click(c->allModelsHeader());
    const std::size_t all = c->modelRowButtons().size();
    EXPECT_EQ(all, c->rows().size());
    QTest::keyClicks(c->searchField(), "no such model");
    EXPECT_EQ(c->modelRowButtons().size(), 0u);
    EXPECT_TRUE(shown(c->emptyListLabel()));
    EXPECT_EQ(c->emptyListLabel()->text(), "No models match this filter.");
    EXPECT_EQ(c->allModelsHeader()->title(), title);
    c->searchField()->clear();
    // Chosen to match a single model, so the remaining row is known without looking at its name.
    QTest::keyClicks(c->searchField(), "Doc Fast");
    auto rows = c->modelRowButtons();
    ASSERT_EQ(rows.size(), 1u);
    aiviews::SurfaceButton* chosen = rows[0];
    click(rows[0]);
    EXPECT_EQ(config_.model, "zantheron-doc-fast");
    rows = c->modelRowButtons();
    ASSERT_EQ(rows.size(), 1u);
    // The same widget as before the click: choosing a model marks the row in place while the
    // filter stays on.
    EXPECT_EQ(rows[0], chosen);
    EXPECT_TRUE(rows[0]->property("selected").toBool());
}

TEST_F(AIAndCreditsViews, TheListMakesItsRowsAsItIsScrolled) {
    // Has to be set before `settle`, which fetches the list; a later change would reach the card
    // only with the next load.
    extraModels_ = 40;
    settle();
    auto c = card();
    c->show();
    ASSERT_GT(c->rows().size(), 40u);
    click(c->allModelsHeader());
    QCoreApplication::processEvents();
    const std::size_t first = c->modelRowButtons().size();
    EXPECT_LT(first, c->rows().size()) << "not every row is made up front";
    QScrollBar* bar = c->modelList()->verticalScrollBar();
    // Each pass jumps to the present end and lets the list add rows. The maximum is read anew
    // every time, as new rows can move the end further down.
    ASSERT_TRUE(waitFor([&] {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        return c->modelRowButtons().size() == c->rows().size();
    }));
    auto rows = c->modelRowButtons();
    // A row's object name is its model's id, so this shows that the last widget made belongs to
    // the last model and the order was kept.
    EXPECT_EQ(rows.back()->objectName().toStdString(), c->rows().back().id);
    // Choosing the last model keeps every row made, the chosen one marked.
    click(rows.back());
    EXPECT_EQ(c->modelRowButtons(), rows);
    EXPECT_TRUE(rows.back()->property("selected").toBool());
}

TEST_F(AIAndCreditsViews, TheKeyIsMaskedTrimmedAndAFailedSaveSaysSo) {
    auto c = card();
    c->show();
    click(c->ownKeyHeader());
    // This tile does more than set the provider: the lines below expect a default model to be
    // filled in and the model filter to move to the cloud group.
    click(c->providerTiles()[1]);
    EXPECT_EQ(config_.provider, VaelAIProvider::openAI);
    EXPECT_EQ(config_.model, "gpt-4o-mini");
    EXPECT_EQ(c->uiState().selectedCategory, VaelAIModelFilterCategory::cloud);
    ASSERT_TRUE(shown(c->apiKeyField()));
    EXPECT_EQ(c->apiKeyField()->echoMode(), QLineEdit::Password);
    // The blanks must be gone from the key the host receives; the field is emptied once the save
    // has worked.
    QTest::keyClicks(c->apiKeyField(), "  sk-test-1  ");
    click(c->saveKeyButton());
    ASSERT_EQ(keys_, std::vector<std::string>{"sk-test-1"});
    EXPECT_EQ(c->apiKeyFeedbackLabel()->text(), "API key saved.");
    EXPECT_EQ(c->apiKeyField()->text(), "");
    // From here the host reports failure while the card stays the same, so only its message and
    // colour should change.
    keyStoreWorks_ = false;
    QTest::keyClicks(c->apiKeyField(), "sk-test-2");
    click(c->saveKeyButton());
    EXPECT_EQ(c->apiKeyFeedbackLabel()->text(), "The API key could not be saved.");
    EXPECT_EQ(c->apiKeyFeedbackLabel()->palette().color(QPalette::WindowText), vaelQColor(VaelGlassTokens::danger));
    // The save that worked earlier does not bring up this button. The card goes by what the host
    // tells it through `setHasSavedAPIKey`.
    EXPECT_FALSE(shown(c->clearKeyButton()));
    c->setHasSavedAPIKey(true);
    EXPECT_TRUE(shown(c->clearKeyButton()));
    EXPECT_EQ(c->apiKeyField()->placeholderText(), "Saved in the secret store — enter a new key to replace…");
}

TEST_F(AIAndCreditsViews, TypingInTheManualFieldsWritesEachEditAndKeepsFocusAcrossStoreChanges) {
    auto c = card();
    c->show();
    // A widget has the keyboard focus only in an active window, so the focus check below depends
    // on this.
    c->activateWindow();
    click(c->advancedHeader());
    QLineEdit* endpoint = c->endpointField();
    endpoint->setFocus();
    endpoint->clear();
    // Taken after `clear`, so that a write caused by emptying the field is not counted.
    const int before = writes_;
    QTest::keyClicks(endpoint, "http://h ");
    // The trailing blank is kept. Trimming while the user types would change the text under the
    // cursor.
    EXPECT_EQ(config_.endpointURL, "http://h ");
    EXPECT_EQ(writes_ - before, 9) << "one write per keystroke";
    // Only the credits refresh gets a callback; the end of the catalogue refresh is read from
    // `isSyncing`.
    bool done = false;
    credits_->refresh([&] { done = true; });
    catalog_->refresh(true, true);
    ASSERT_TRUE(waitFor([&] { return done && !catalog_->isSyncing(); }));
    EXPECT_TRUE(endpoint->hasFocus());
    EXPECT_EQ(endpoint->text(), "http://h ");
    EXPECT_EQ(endpoint->cursorPosition(), 9);
    // Counted after both stores have come to rest, so a rebuild owed to the catalogue does not
    // fall into the comparison.
    const int builds = c->rowBuilds();
    credits_->refresh();
    QTest::qWait(50);
    EXPECT_EQ(c->rowBuilds(), builds) << "a credits change does not rebuild the model rows";
}

TEST_F(AIAndCreditsViews, ALanguageSwitchRedrawsWithoutBeingAsked) {
    auto c = card();
    // Has its language given, so it must keep its English texts through the switch below.
    auto fixed = card(VaelLanguage::en);
    VaelCreditsHeaderPill pill(credits_, Qt::cyan, std::nullopt);
    c->show();
    fixed->show();
    EXPECT_EQ(c->advancedHeader()->title(), "Advanced settings (Catalog sync & manual endpoint)");
    EXPECT_EQ(pill.label(), "Credits");
    setCurrentLanguage(VaelLanguage::tr);
    // The card is waited for because its redraw may come in a later turn of the event loop.
    ASSERT_TRUE(waitFor(
        [&] { return c->advancedHeader()->title() == "Gelişmiş ayarlar (Katalog güncelleme ve özel uç nokta)"; }));
    EXPECT_EQ(pill.label(), "Kredi");
    EXPECT_NE(pill.toolTip().indexOf("ortak kredi cüzdanınızı bağlayın"), -1);
    EXPECT_EQ(fixed->advancedHeader()->title(), "Advanced settings (Catalog sync & manual endpoint)");
    EXPECT_EQ(c->rows().front().displayName, "Zantheron Auto (Akıllı Maliyet Yönlendirici)");
}

TEST_F(AIAndCreditsViews, TheDeviceCodeIsCopiedAndOnlyAWebPageOpens) {
    gateway_.configure([](auto& config) {
        // The complete address is a file path and the short one a web page. The click below must
        // therefore pass over the first and open the second.
        config.deviceStart = {200,
                              R"({"device_code":"d","user_code":"WXYZ-1234","verification_uri":"https://verify.test",
            "verification_uri_complete":"file:///etc/passwd","expires_in":600,"interval":5})"};
    });
    VaelCreditsAuthBlock block(credits_, Qt::cyan, VaelLanguage::en);
    block.show();
    click(block.otherOptionsToggle());
    click(block.deviceCodeButton());
    ASSERT_TRUE(waitFor([&] { return shown(block.userCodeLabel()) && block.userCodeLabel()->text() == "WXYZ-1234"; }));
    // While one code waits for approval, neither way of starting another sign-in is offered.
    EXPECT_FALSE(block.deviceCodeButton()->isEnabled());
    EXPECT_FALSE(block.browserButton()->isEnabled());
    EXPECT_FALSE(shown(block.openBrowserButton()));
    EXPECT_EQ(block.waitingLabel()->text(), "Waiting for device approval in browser…");
    click(block.copyButton());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "WXYZ-1234");
    EXPECT_EQ(block.copyButton()->text(), "Copied");
    // Drops whatever was recorded before, so the comparison covers this one click.
    opened_.clear();
    click(block.openVerificationButton());
    EXPECT_EQ(opened_, std::vector<std::string>{"https://verify.test"});
    // Needed before a second code can be asked for, since the button for it stays disabled while
    // the first is pending.
    click(block.cancelButton());
    ASSERT_TRUE(waitFor([&] { return !shown(block.userCodeLabel()); }));

    // A new code has not been copied yet.
    gateway_.configure([](auto& config) {
        // Neither address is a web page this time, so the button to open one must not appear at
        // all.
        config.deviceStart = {200, R"({"device_code":"d2","user_code":"NEW-CODE","verification_uri":"notaurl",
            "verification_uri_complete":"javascript:void","expires_in":600,"interval":5})"};
    });
    click(block.deviceCodeButton());
    ASSERT_TRUE(waitFor([&] { return shown(block.userCodeLabel()) && block.userCodeLabel()->text() == "NEW-CODE"; }));
    EXPECT_EQ(block.copyButton()->text(), "Copy");
    EXPECT_FALSE(shown(block.openVerificationButton())) << "no web page to open";
    click(block.cancelButton());
}

TEST_F(AIAndCreditsViews, ThePillOpensAndClosesTheWallet) {
    signIn();
    QWidget window;
    // The window owns the pill through its parent, and both go at the end of the test.
    auto* pill = new VaelCreditsHeaderPill(credits_, Qt::cyan, std::nullopt, &window);
    window.resize(300, 80);
    window.show();
    EXPECT_FALSE(pill->isPopoverPresented());
    click(pill);
    ASSERT_TRUE(pill->isPopoverPresented());
    ASSERT_TRUE(pill->popover());
    EXPECT_EQ(pill->popover()->width(), VaelCreditsWalletPopover::kWidth);
    EXPECT_EQ(pill->popover()->balanceLabel()->text(), "5,000 cr");
    QTest::qWait(400);
    click(pill);
    ASSERT_TRUE(waitFor([&] { return !pill->isPopoverPresented(); }));
}

TEST(CompactProgressBar, AnyPositiveFractionShowsAStubAndTheFillIsClamped) {
    // A fraction of 0.001 would be 0.1 wide and is raised to 4, so that a little progress can be
    // seen. Zero, negative and not-a-number give no fill, and 1.7 stops at the full 100.
    const std::tuple<double, double> cases[] = {{0, 0}, {0.001, 4}, {1.7, 100}, {-1, 0}, {std::nan(""), 0}, {0.5, 50}};
    for (const auto& [ratio, width] : cases) EXPECT_EQ(VaelCompactProgressBar::fillWidth(ratio, 100), width) << ratio;
    VaelCompactProgressBar bar(0.001, QColor(255, 0, 0));
    bar.resize(100, 5);
    // `grab` renders the bar without showing it.
    const QImage image = bar.grab().toImage();
    // The stub covers the first 4 pixels, so x = 2 lies inside it and x = 50 well past it; y = 2
    // is the middle of the five rows.
    const QColor stub = image.pixelColor(2, 2);
    const QColor track = image.pixelColor(50, 2);
    // Red and green are compared because the tint is pure red, while a grey has them nearly equal;
    // the margins leave room for blending.
    EXPECT_GT(stub.red() - stub.green(), 150) << "the stub is drawn in the tint";
    EXPECT_LT(std::abs(track.red() - track.green()), 20) << "the rest is the grey track";
}

}  // namespace

// ---- End to end on an X server ----

#include "VaelKit/Secrets/VaelKeychainStore.hpp"
#include "VaelKitUI/Style/VaelApplicationLook.hpp"
#include "VaelKitUI/demo/AICreditsSections.hpp"

#include <QProcess>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Real input through the X server, as a user gives it.
void xdotool(const QStringList& arguments) {
    // Waits without running this program's event loop, so the input is handled only when the test
    // next processes events. That is why a wait follows each use.
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(process.waitForFinished(20000)) << arguments.join(' ').toStdString();
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Clicks with the real pointer at the widget's centre, so the widget must actually be on screen.
// `isVisible` is checked here, unlike in `click`, which also works for unshown windows.
void pointAndClick(QWidget* widget) {
    ASSERT_TRUE(widget);
    QCoreApplication::processEvents();
    ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    // With `--sync` the tool waits for the pointer to arrive before it clicks; otherwise the click
    // could land at the old position.
    xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
}

void savePicture(QWidget* widget, const char* name) {
    std::filesystem::create_directories(VAEL_ARTIFACTS_DIR);
    const QString path = QString::fromUtf8(VAEL_ARTIFACTS_DIR) + "/" + name;
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// Adds a real display to the fixture above. The base constructor has already run when `SetUp`
// looks at the platform, so a skipped test still builds and drops the stores.
class AICreditsDesktop : public AIAndCreditsViews {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under Xvfb only (VaelKitUI.AICreditsDesktop)";
        // Keeps secrets in memory, so the test leaves the user's own secret store alone until
        // `TearDown` puts the normal one back.
        VaelKeychainStore::setBackendForTesting(VaelKeychainStore::makeInMemoryBackend());
        vaelApplyApplicationLook(*qApp, VaelProductPalette::deepEmerald);
        QApplication::setFont(QFont("DejaVu Sans"));
    }
    void TearDown() override { VaelKeychainStore::setBackendForTesting(nullptr); }

    // Built after the base class, and removed before it, so this value takes effect over the
    // base's entry for the same variable and is undone first.
    test::ScopedEnv gatewayAddress_{"ZANTHERON_API_URL", gateway_.endpoint()};
};

TEST_F(AICreditsDesktop, APastedCodeSignsInAQuickPickIsStoredAndThePillOpensTheWallet) {
    settle();
    const auto configFile = home_.home() / "demo" / "ai-config.json";
    QWidget window;
    window.setObjectName("aiCreditsWindow");
    // The selector limits the colour to this window, so the widgets inside keep their own
    // backgrounds.
    window.setStyleSheet(QStringLiteral("QWidget#aiCreditsWindow { background: rgb(16, 30, 34); }"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* page = new AICreditsDemoPage({configFile, credits_, catalog_, std::nullopt});
    layout->addWidget(page);
    window.resize(1000, 1000);
    // At the corner of the screen, so the places to be clicked do not fall outside it.
    window.move(0, 0);
    window.show();
    // The clicks use screen positions, which are settled only once the window is really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QTest::qWait(100);

    VaelCreditsAuthBlock* auth = page->card()->authBlock();
    pointAndClick(auth->otherOptionsToggle());
    ASSERT_TRUE(waitFor([&] { return auth->connectionCodeButton()->isVisible(); }));
    pointAndClick(auth->connectionCodeButton());
    ASSERT_TRUE(waitFor([&] { return auth->tokenField()->isVisible(); }));
    pointAndClick(auth->tokenField());
    // The paste below goes to whichever widget has the focus, so the field must have it first.
    ASSERT_TRUE(waitFor([&] { return auth->tokenField()->hasFocus(); }));
    QGuiApplication::clipboard()->setText(FakeCreditsService::kToken);
    xdotool({"key", "--clearmodifiers", "ctrl+v"});
    ASSERT_TRUE(waitFor([&] { return auth->tokenField()->text() == FakeCreditsService::kToken; }));
    pointAndClick(auth->saveTokenButton());
    ASSERT_TRUE(waitFor([&] { return page->pill()->label() == "5,000 cr"; }));

    const auto account = nlohmann::json::parse(readFile(manager_->primaryAccountFile()));
    bool stored = false;
    // Searches for an entry whose key contains the test gateway's address and whose value is the
    // token, without fixing the full form of the key.
    for (const auto& [key, value] : account.items())
        stored |= key.find(gateway_.endpoint()) != std::string::npos && value == FakeCreditsService::kToken;
    EXPECT_TRUE(stored) << account.dump();

    ASSERT_TRUE(waitFor([&] { return !page->card()->quickPickTiles().empty(); }));
    pointAndClick(page->card()->quickPickTiles().front());
    // The configuration has to reach the disk without a separate save; the file is then decoded on
    // its own, not read back from the page.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(configFile); }));
    const VaelAIConfig written = VaelAIConfig::decode(readFile(configFile));
    EXPECT_EQ(written.provider, VaelAIProvider::zantherOnCredits);
    EXPECT_EQ(written.model, "zantheron-auto");
    // Here the address is the test gateway's, because this fixture sets the environment variable
    // that the base one leaves out.
    EXPECT_EQ(written.endpointURL, gateway_.endpoint() + "/v1/ai/chat/completions");
    QTest::qWait(50);
    savePicture(&window, "ai-settings.png");

    setCurrentLanguage(VaelLanguage::tr);
    // Both the thousands separator and the unit follow the language, 5,000 cr becoming 5.000 kr.
    ASSERT_TRUE(waitFor([&] { return page->pill()->label() == "5.000 kr"; }));
    QTest::qWait(50);
    savePicture(&window, "ai-settings-tr.png");
    // Back to English, as the wallet's balance is compared with the English form below.
    setCurrentLanguage(VaelLanguage::en);
    ASSERT_TRUE(waitFor([&] { return page->pill()->label() == "5,000 cr"; }));

    pointAndClick(page->pill());
    ASSERT_TRUE(waitFor([&] { return page->pill()->isPopoverPresented() && page->pill()->popover(); }));
    ASSERT_TRUE(waitFor([&] { return page->pill()->popover()->isVisible(); }));
    EXPECT_EQ(page->pill()->popover()->balanceLabel()->text(), "5,000 cr");
    QTest::qWait(50);
    savePicture(page->pill()->popover()->window(), "credits-wallet.png");
    // Opening the cap editor inside the wallet makes its panel taller, not clipped.
    QWidget* panel = page->pill()->popover()->window();
    // Measured before the editor opens, to have something to compare the growth with.
    const int closedHeight = panel->height();
    pointAndClick(page->pill()->popover()->editor()->header());
    ASSERT_TRUE(waitFor([&] { return page->pill()->popover()->editor()->dailyField()->isVisible(); }));
    // The panel may take its new size in a later turn, after the field is already visible, so the
    // growth is waited for separately.
    ASSERT_TRUE(waitFor([&] { return panel->height() > closedHeight; }));
    // A panel lower than the size its content asks for would cut the editor off.
    EXPECT_GE(panel->height(), page->pill()->popover()->sizeHint().height());
}

}  // namespace
