// The Verify & Prune tab, offscreen, over a real view model and real local vaults: a primary vault
// with a replica beside it for the repair.

#include "VaelBackupApp/Screens/Vault/VerifyAndPruneParts.hpp"
#include "VaelBackupApp/Screens/Vault/VerifyAndPruneView.hpp"
#include "VaelBackupApp/Screens/tests/ScreenTestSupport.hpp"
#include "VaelBackupApp/Studio/VaultSheetsState.hpp"
#include "VaelBackupApp/Studio/tests/StudioFixture.hpp"
#include "VaelBackupCore/Config/BackupConfigStore.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vael;
using namespace vael::test;
using vael::test::StudioFixture;
using vael::test::writeTextFile;

namespace {

// Where `widget` lies in the view's picture.
QRect rectIn(const QWidget& view, const QWidget& widget) {
    return QRect(widget.mapTo(&view, QPoint(0, 0)), widget.size());
}

std::string text(const QLabel* label) { return label ? label->text().toStdString() : "<none>"; }
std::string childText(const QWidget* row, const char* name) { return text(row->findChild<QLabel*>(name)); }

// A valid, empty SQLite database of one page, and a file that only starts like one.
void writeDatabases(const std::filesystem::path& folder) {
    std::string page(4096, '\0');
    std::memcpy(page.data(), "SQLite format 3", 16);
    const auto put16 = [&](std::size_t at, unsigned v) { page[at] = char(v >> 8), page[at + 1] = char(v & 0xFF); };
    const auto put32 = [&](std::size_t at, unsigned v) {
        for (int i = 0; i < 4; ++i) page[at + std::size_t(i)] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put16(16, 4096);
    page[18] = page[19] = 1;
    page[21] = 64, page[22] = 32, page[23] = 32;
    put32(24, 1), put32(28, 1), put32(44, 4), put32(56, 1), put32(92, 1), put32(96, 3040001);
    page[100] = 0x0D;  // the schema table: an empty leaf page
    put16(105, 4096);
    writeTextFile(folder / "a-ledger.db", page);
    writeTextFile(folder / "b-cache.sqlite", std::string("SQLite format 3") + '\0' + std::string(200, '\x07'));
}

// Two plans: "Docs", whose vault has a replica in a secondary folder, and "Plain" without one.
struct TwoPlans {
    StudioFixture f;
    BackupPlan docs;
    BackupPlan plain;
    explicit TwoPlans(const std::function<void(BackupPlan&)>& adjustDocs = {}) {
        docs = f.makePlan("Docs");
        if (adjustDocs) adjustDocs(docs);
        BackupDestinationConfig secondary;
        secondary.kind = BackupDestinationKind::localFolder;
        secondary.localPath = (f.dir / "offsite").string();
        docs.secondaryDestination = secondary;
        docs.autoReplicateToSecondary = true;
        f.store->updatePlans([&](std::vector<BackupPlan>& plans) { plans.push_back(docs); });
        plain = f.addPlan("Plain");
        f.start();
    }
    void backUp(const BackupPlan& plan) {
        f.vm->runBackup(plan);
        ASSERT_TRUE(f.drainUntilIdle());
        ASSERT_EQ(f.vm->history().front().status, BackupRunStatus::succeeded);
    }
    // A button's operation, run to its end.
    void click(VaelButton* button) {
        ASSERT_TRUE(button->isVisible());
        button->click();
        ASSERT_TRUE(f.drainUntilIdle());
    }
    std::vector<std::filesystem::path> chunkFiles(const BackupPlan& plan) const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::filesystem::path(plan.destination.localPath) / "chunks"))
            if (entry.is_regular_file()) files.push_back(entry.path());
        return files;
    }
};

std::vector<bool> visible(std::initializer_list<QWidget*> widgets) {
    std::vector<bool> shown;
    for (QWidget* widget : widgets) shown.push_back(widget->isVisible());
    return shown;
}

}  // namespace

TEST(VerifyAndPruneView, EveryOfItsSymbolsHasAnIcon) {
    for (const std::string_view name : verifyprune::tabSymbolNames()) {
        SCOPED_TRACE(std::string(name));
        const QPixmap pixmap = verifyprune::symbolPixmap(name, 20, Qt::red);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_GT(pixelsNear(pixmap.toImage(), pixmap.rect(), Qt::red, 40), 10);
    }
}

// A mirror keeps no vault: in place of the audit, drill, prune and analytics cards the tab says so,
// and a vault plan chosen next brings them back.
TEST(VerifyAndPruneView, AMirrorPlanIsOfferedNothingAMirrorCannotDo) {
    StudioFixture f;
    BackupPlan mirror = f.makePlan("Mirror");
    mirror.backupMode = BackupPlanMode::mirrorCloneSafetyNet;
    mirror.secondaryDestination = mirror.destination;
    const BackupPlan vault = f.makePlan("Vault");
    f.store->savePlans({mirror, vault});
    f.start();
    VerifyAndPruneView view(*f.vm);
    view.resize(1000, 900);
    view.show();
    settle(view);
    ASSERT_EQ(f.vm->selectedPlan()->id, mirror.id);
    ASSERT_TRUE(view.mirrorNote()->isVisible());
    EXPECT_EQ(text(view.mirrorNote()), mirrorKeepsNoVaultText(VaelLanguage::en));
    for (std::size_t i = 1; i < view.cards().size(); ++i) EXPECT_FALSE(view.cards()[i]->isVisible()) << i;
    renderOnGround(view).save(artifact("verify-prune-mirror.png"));

    f.vm->selectPlan(vault);
    settle(view);
    EXPECT_FALSE(view.mirrorNote()->isVisible());
    for (QWidget* card : view.cards()) EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(visible({view.fastCheckButton(), view.deepAuditButton(), view.fireDrillButton(), view.runPruneButton()}),
              std::vector<bool>(4, true));
}

TEST(VerifyAndPruneView, WithoutAPlanOnlyTheHintsAndTheAnalyzeButtonShow) {
    StudioFixture f;
    f.start();
    VerifyAndPruneView view(*f.vm);
    view.resize(1000, 900);
    view.show();
    settle(view);
    ASSERT_EQ(view.cards().size(), 5u);
    EXPECT_FALSE(view.planPicker()->isVisible());
    EXPECT_EQ(visible({view.fastCheckButton(), view.deepAuditButton(), view.autoHealButton(), view.fireDrillButton(),
                       view.previewPruneButton(), view.runPruneButton(), view.policyLine()}),
              std::vector<bool>(7, false));
    EXPECT_EQ(visible({view.integrityHint(), view.drillHint(), view.analyticsHint(), view.analyzeButton()}),
              std::vector<bool>(4, true));
    EXPECT_EQ(visible({view.verifyPanel(), view.drillPanel(), view.pruneTilesRow(), view.pruneCompletionLine(),
                       view.analyticsBody()}),
              std::vector<bool>(5, false));

    // With no snapshot loaded the analysis is all zeros, and each empty column centres its heading.
    view.analyzeButton()->click();
    ASSERT_TRUE(f.drain([&] { return f.vm->vaultAnalytics().has_value(); }));
    settle(view);
    EXPECT_FALSE(view.analyticsHint()->isVisible());
    std::vector<std::string> values;
    for (QWidget* tile : view.analyticsTiles()) values.push_back(childText(tile, "value"));
    EXPECT_EQ(values, (std::vector<std::string>{"0 B", "0 B", "0%", "0"}));
    EXPECT_TRUE(view.folderRows().empty());
    EXPECT_TRUE(view.fileTypeRows().empty());
    const QWidget* column = view.folderHeading()->parentWidget();
    const QRect heading = view.folderHeading()->geometry();
    EXPECT_LE(std::abs(heading.center().x() - column->width() / 2), 2) << heading.x() << " in " << column->width();
}

TEST(VerifyAndPruneView, TheAuditShowsItsVerdictAndTheRepairOnlyForTheSamePlan) {
    TwoPlans t;
    VerifyAndPruneView view(*t.f.vm);
    view.resize(1100, 900);
    view.show();
    settle(view);

    // The picker lists both plans and shows the first; only Docs offers the repair.
    ASSERT_EQ(view.planPicker()->count(), 2);
    EXPECT_EQ(view.planPicker()->currentText(), "Docs");
    EXPECT_EQ(visible({view.fastCheckButton(), view.deepAuditButton(), view.autoHealButton()}),
              (std::vector<bool>{true, true, true}));
    EXPECT_EQ(view.autoHealButton()->text(), "Auto-Heal (3-2-1)");
    emit view.planPicker()->activated(1);
    settle(view);
    EXPECT_EQ(t.f.vm->selectedPlan()->name, "Plain");
    EXPECT_EQ(visible({view.fastCheckButton(), view.deepAuditButton(), view.autoHealButton()}),
              (std::vector<bool>{true, true, false}));
    emit view.planPicker()->activated(0);
    settle(view);
    ASSERT_EQ(t.f.vm->selectedPlan()->name, "Docs");

    t.backUp(t.docs);
    t.backUp(t.plain);
    settle(view);
    EXPECT_TRUE(view.integrityHint()->isVisible());

    // Fast check of a sound vault: in the success colour, no counts, and only what it checked (it
    // decrypted nothing, so it claims no cryptographic health).
    t.click(view.fastCheckButton());
    settle(view);
    ASSERT_TRUE(t.f.vm->lastVerifyReport());
    EXPECT_FALSE(t.f.vm->lastVerifyReport()->isDeepCryptographic);
    EXPECT_EQ(t.f.vm->lastVerifyReport()->planID, t.docs.id);
    EXPECT_FALSE(view.integrityHint()->isVisible());
    ASSERT_TRUE(view.verifyPanel()->isVisible());
    EXPECT_THAT(text(view.verdictLabel()), testing::MatchesRegex("All 1 snapshot and [0-9]+ chunks? present"));
    EXPECT_THAT(text(view.verifyDetail()),
                testing::MatchesRegex("1 snapshot · [0-9]+ chunks? · [0-9.]+ [KM]?B found in [0-9]+\\.[0-9][0-9]s "
                                      "\\(not decrypted\\)"));
    EXPECT_FALSE(view.countsRow()->isVisible());
    EXPECT_FALSE(view.repairRow()->isVisible());
    QImage image = renderOnGround(view);
    const QRect symbol = rectIn(view, *view.verdictSymbol());
    EXPECT_GT(pixelsNear(image, symbol, vaelQColor(VaelGlassTokens::success)), 40);
    EXPECT_EQ(pixelsNear(image, symbol, vaelQColor(VaelGlassTokens::danger)), 0);

    // One chunk damaged in place: the deep audit finds it, in the danger colour, with its counts.
    const auto chunks = t.chunkFiles(t.docs);
    ASSERT_FALSE(chunks.empty());
    {
        std::fstream damaged(chunks.front(), std::ios::in | std::ios::out | std::ios::binary);
        damaged.seekp(40);
        damaged.write("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    }
    t.click(view.deepAuditButton());
    settle(view);
    ASSERT_TRUE(t.f.vm->lastVerifyReport());
    EXPECT_TRUE(t.f.vm->lastVerifyReport()->isDeepCryptographic);
    EXPECT_EQ(text(view.verdictLabel()), "Integrity Errors Detected!");
    ASSERT_TRUE(view.countsRow()->isVisible());
    EXPECT_EQ(text(view.countLabels()[0]), "Missing chunks: 0");
    EXPECT_EQ(text(view.countLabels()[1]), "Corrupted chunks: 1");
    EXPECT_EQ(text(view.countLabels()[2]), "Unreadable snapshots: 0");
    image = renderOnGround(view);
    EXPECT_GT(pixelsNear(image, rectIn(view, *view.verdictSymbol()), vaelQColor(VaelGlassTokens::danger)), 40);
    EXPECT_EQ(pixelsNear(image, rectIn(view, *view.verdictSymbol()), vaelQColor(VaelGlassTokens::success)), 0);
    EXPECT_GT(pixelsNear(image, rectIn(view, *view.countLabels()[1]), vaelQColor(VaelGlassTokens::danger)), 5);
    EXPECT_GT(pixelsNear(image, rectIn(view, *view.countLabels()[2]), vaelQColor(VaelGlassTokens::warning)), 5);
    EXPECT_FALSE(view.repairRow()->isVisible());
    // The plan has a replica: the panel points to Auto-Heal.
    ASSERT_TRUE(view.damageNextStep()->isVisible());
    EXPECT_EQ(text(view.damageNextStep()), "Press Auto-Heal (3-2-1) to repair the damage from the plan's secondary copy.");
    image.save(artifact("verify-prune-errors.png"));

    // The repair from the replica: healthy again, and the repair row in the success colour.
    t.click(view.autoHealButton());
    settle(view);
    EXPECT_TRUE(t.f.vm->lastVerifyReport()->isHealthy());
    EXPECT_EQ(text(view.verdictLabel()), "Repository is 100% Cryptographically Healthy");
    EXPECT_FALSE(view.countsRow()->isVisible());
    EXPECT_FALSE(view.damageNextStep()->isVisible());
    ASSERT_TRUE(view.repairRow()->isVisible());
    EXPECT_THAT(text(view.repairLine()),
                testing::MatchesRegex("3-2-1 Self-Heal: repaired 1 chunk & 0 snapshots \\([0-9.]+ [KM]?B\\) in "
                                      "[0-9]+\\.[0-9][0-9]s\\."));
    image = renderOnGround(view);
    EXPECT_GT(pixelsNear(image, rectIn(view, *view.repairSymbol()), vaelQColor(VaelGlassTokens::success)), 10);
    EXPECT_GT(pixelsNear(image, rectIn(view, *view.verdictSymbol()), vaelQColor(VaelGlassTokens::success)), 40);

    // Turkish, composed as one pair.
    t.f.vm->setLanguage(VaelLanguage::tr);
    settle(view);
    EXPECT_EQ(text(view.verdictLabel()), "Depo %100 Kriptografik Olarak Sağlıklı");
    EXPECT_THAT(text(view.verifyDetail()), testing::HasSubstr(" anlık görüntü · "));
    EXPECT_EQ(view.deepAuditButton()->text(), "Derin Kriptografik Denetim");
    t.f.vm->setLanguage(VaelLanguage::en);

    // An audit of another plan, with Docs still chosen, is not shown as Docs' report.
    ASSERT_TRUE(t.f.drainCall([&](auto done) { t.f.vm->runIntegrityVerification(t.plain, false, done); }));
    settle(view);
    EXPECT_EQ(t.f.vm->selectedPlan()->id, t.docs.id);
    EXPECT_FALSE(t.f.vm->lastVerifyReport());
    EXPECT_TRUE(view.integrityHint()->isVisible());
    EXPECT_FALSE(view.verifyPanel()->isVisible());

    // Another plan chosen: back to the hint.
    emit view.planPicker()->activated(1);
    settle(view);
    EXPECT_TRUE(view.integrityHint()->isVisible());
    EXPECT_FALSE(view.verifyPanel()->isVisible());
    // Back on Docs, a new check stands alone: the earlier repair went with the plan change.
    emit view.planPicker()->activated(0);
    t.click(view.fastCheckButton());
    settle(view);
    EXPECT_TRUE(view.verifyPanel()->isVisible());
    EXPECT_FALSE(view.repairRow()->isVisible());
}

TEST(VerifyAndPruneView, DrillPruneAndAnalyticsShowWhatTheirOperationsReturn) {
    TwoPlans t([](BackupPlan& plan) {
        writeDatabases(plan.sourcePaths.front());
        plan.retention = BackupRetentionPolicy::make(1, 0, 0, 0, 0);
    });
    const std::filesystem::path source = t.docs.sourcePaths.front();
    const BackupPlan docs = t.docs;
    t.backUp(docs);

    VerifyAndPruneView view(*t.f.vm);
    view.resize(1100, 1500);
    view.show();
    settle(view);
    ASSERT_EQ(t.f.vm->selectedPlan()->name, "Docs");
    EXPECT_EQ(text(view.policyLine()), "Policy: Keep Last 1 · 0 Hourly · 0 Daily · 0 Weekly · 0 Monthly");

    // The drill samples the two databases first: one sound, one that only looks like a database.
    ASSERT_TRUE(view.fireDrillButton()->isVisible());
    t.click(view.fireDrillButton());
    settle(view);
    ASSERT_TRUE(t.f.vm->lastRestoreDrillReport());
    const RestoreDrillReport& drill = *t.f.vm->lastRestoreDrillReport();
    ASSERT_GT(drill.fileChecks.size(), 6u);
    EXPECT_FALSE(drill.passed);
    EXPECT_FALSE(view.drillHint()->isVisible());
    EXPECT_EQ(text(view.drillVerdict()), "Fire-Drill FAILED — Inspect Corrupted Files");
    EXPECT_THAT(text(view.drillDetail()), testing::StartsWith("Snapshot " + drill.snapshotID + " · 12/22 files restored"));
    ASSERT_EQ(view.drillRows().size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const auto* path = view.drillRows()[i]->findChild<VaelSuiteTextView*>("path");
        ASSERT_TRUE(path);
        EXPECT_EQ(path->text().toStdString(), drill.fileChecks[i].relativePath);
    }
    EXPECT_THAT(drill.fileChecks[0].relativePath, testing::EndsWith("a-ledger.db"));
    EXPECT_EQ(childText(view.drillRows()[0], "badge"), "SQLite OK");
    EXPECT_EQ(childText(view.drillRows()[1], "badge"), "SQLite ERR");
    EXPECT_FALSE(view.drillRows()[2]->findChild<QLabel*>("badge"));
    EXPECT_EQ(childText(view.drillRows()[0], "size"), "4.1 KB");
    QImage image = renderOnGround(view);
    const auto shows = [&](QWidget* row, const char* part, VaelColor color) {
        return pixelsNear(image, rectIn(view, *row->findChild<QLabel*>(part)), vaelQColor(color));
    };
    EXPECT_GT(shows(view.drillRows()[0], "symbol", VaelGlassTokens::success), 10);
    EXPECT_GT(shows(view.drillRows()[0], "badge", VaelGlassTokens::success), 5);
    EXPECT_GT(shows(view.drillRows()[1], "symbol", VaelGlassTokens::danger), 10);
    EXPECT_GT(shows(view.drillRows()[1], "badge", VaelGlassTokens::danger), 5);
    EXPECT_GT(pixelsNear(image, rectIn(view, *view.drillSymbol()), vaelQColor(VaelGlassTokens::danger)), 40);

    // A preview that finds nothing to remove: the tiles, no completion line.
    t.click(view.previewPruneButton());
    settle(view);
    ASSERT_TRUE(view.pruneTilesRow()->isVisible());
    std::vector<std::string> values;
    for (QWidget* tile : view.pruneTiles()) values.push_back(childText(tile, "value"));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "0", "0", "0 B"}));
    EXPECT_EQ(childText(view.pruneTiles()[3], "title"), "Reclaimable Space");
    EXPECT_FALSE(view.pruneCompletionLine()->isVisible());
    // Under a retention changed since, the preview's figures say nothing of what a prune would do.
    const auto setKeepLast = [&](std::int64_t keepLast) {
        t.f.store->updatePlans([&](std::vector<BackupPlan>& plans) {
            for (BackupPlan& plan : plans)
                if (plan.id == docs.id) plan.retention.keepLast = keepLast;
        });
        t.f.vm->reloadFromStore();
        settle(view);
    };
    const std::int64_t keepLast = docs.retention.keepLast;
    setKeepLast(keepLast + 1);
    EXPECT_FALSE(view.pruneTilesRow()->isVisible());
    setKeepLast(keepLast);
    EXPECT_TRUE(view.pruneTilesRow()->isVisible());

    // A second snapshot with a changed file: the real prune removes the first and its orphan chunks.
    writeTextFile(source / "docs" / "note-1.txt", std::string(5000, 'z'));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // snapshot names count whole seconds
    t.backUp(docs);
    t.f.dialogs->alertAnswers = {0};
    t.click(view.runPruneButton());
    settle(view);
    ASSERT_TRUE(t.f.vm->lastPruneResult());
    EXPECT_FALSE(t.f.vm->lastPruneResult()->wasDryRun);
    ASSERT_EQ(t.f.dialogs->alerts.size(), 1u) << "the prune deletes only once agreed to";
    EXPECT_THAT(t.f.dialogs->alerts.front().informativeText,
                testing::StartsWith("1 snapshot expired by the retention policy is deleted"));
    EXPECT_EQ(t.f.vm->lastPruneResult()->removedSnapshots, 1);
    // What was pruned is no longer "expired" or "reclaimable": the completion line says what went.
    EXPECT_FALSE(view.pruneTilesRow()->isVisible());
    ASSERT_TRUE(view.pruneCompletionLine()->isVisible());
    EXPECT_THAT(text(view.pruneCompletionLine()),
                testing::MatchesRegex("Last prune completed: removed 1 snapshot & [0-9]+ orphan chunks?, "
                                      "reclaiming [0-9.]+ [KM]?B\\."));
    EXPECT_EQ(t.f.vm->snapshots().size(), 1u);

    // Analysis of the loaded snapshots: the tiles and a row for each bucket, sizes as "logical → stored".
    t.click(view.analyzeButton());
    ASSERT_TRUE(t.f.drain([&] { return t.f.vm->vaultAnalytics().has_value(); }));
    settle(view);
    const VaultAnalyticsReport& report = *t.f.vm->vaultAnalytics();
    ASSERT_TRUE(view.analyticsBody()->isVisible());
    EXPECT_FALSE(view.analyticsHint()->isVisible());
    const auto tiles = analyticsTiles(report, VaelLanguage::en);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(childText(view.analyticsTiles()[i], "value"), tiles[i].value);
    const auto types = storageBucketRows(report.topExtensions, true);
    ASSERT_EQ(view.fileTypeRows().size(), types.size());
    ASSERT_GE(types.size(), 3u);
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(childText(view.fileTypeRows()[i], "name"), types[i].name);
        EXPECT_EQ(childText(view.fileTypeRows()[i], "count"), *types[i].fileCount);
        EXPECT_EQ(childText(view.fileTypeRows()[i], "sizes"), types[i].sizes);
    }
    EXPECT_EQ(childText(view.fileTypeRows()[0], "name"), ".txt");
    EXPECT_EQ(childText(view.fileTypeRows()[0], "count"), "(20)");
    EXPECT_THAT(types[0].sizes, testing::HasSubstr(" → "));
    const auto folders = storageBucketRows(report.topFolders, false);
    ASSERT_EQ(view.folderRows().size(), folders.size());
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(view.folderRows()[0]->findChild<VaelSuiteTextView*>("name")->text().toStdString(), folders[0].name);
    EXPECT_EQ(childText(view.folderRows()[0], "sizes"), folders[0].sizes);
    // The tiles count every snapshot, the rows one: the rows say which, and how large it is.
    ASSERT_TRUE(view.analyticsScope()->isVisible());
    ASSERT_GT(report.newestSnapshotFileCount, 1);
    EXPECT_THAT(text(view.analyticsScope()),
                testing::MatchesRegex("Folders and file types of the newest snapshot \\(.+\\): [0-9.]+ KB in " +
                                      std::to_string(report.newestSnapshotFileCount) + " files"));

    // Every card filled, for review by eye.
    t.click(view.fastCheckButton());
    settle(view);
    view.resize(1100, view.widget()->sizeHint().height());
    renderOnGround(view).save(artifact("verify-prune.png"));

    // Another plan: the drill and prune cards fall back, the analysis stays until asked again.
    t.f.vm->selectPlan(t.plain);
    settle(view);
    EXPECT_TRUE(view.drillHint()->isVisible());
    EXPECT_FALSE(view.pruneTilesRow()->isVisible());
    EXPECT_FALSE(view.pruneCompletionLine()->isVisible());
    EXPECT_TRUE(view.analyticsBody()->isVisible());
    EXPECT_EQ(text(view.policyLine()), "Policy: Keep Last 5 · 24 Hourly · 7 Daily · 4 Weekly · 12 Monthly");
}
