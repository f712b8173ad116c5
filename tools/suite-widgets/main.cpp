// The suite widgets in one window, for review by eye: the offload banner (regular and compact),
// the virtual-memory pill and gauge card, and the quick actions strip (studio bar and compact),
// with VaelRAM, VaelKill and VaelPulse present as installed programs of a private data folder.
// The window is as wide as the virtual screen of the screenshot script allows.
//
//   vaelkit-suite-widgets [--screenshot <file.png>]
//
// With --screenshot it waits until the window is on screen, saves a picture of it and exits (0
// on success).

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Suite/VaelSuiteApp.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelOffloadProgressBanner.hpp"
#include "VaelKitUI/Suite/VaelSuiteQuickActionsStrip.hpp"
#include "VaelKitUI/Suite/VaelVirtualMemoryBadgeView.hpp"
#include "VaelKitUI/demo/WindowScreenshotter.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>

namespace {

using namespace vael;

// Makes the three siblings installed programs of `dataHome`, so the strip and the card show
// every chip and button.
void installSiblings(const QString& dataHome) {
    QDir().mkpath(dataHome + "/applications");
    for (VaelSuiteApp app : {VaelSuiteApp::vaelRAM, VaelSuiteApp::vaelKill, VaelSuiteApp::vaelPulse}) {
        QFile entry(dataHome + "/applications/" + QString::fromStdString(bundleIdentifier(app)) + ".desktop");
        if (entry.open(QIODevice::WriteOnly))
            entry.write("[Desktop Entry]\nType=Application\nName=Sibling\nExec=/bin/true\n");
    }
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.72); font-size: 11px; font-weight: 600;"));
    return label;
}

VaelRAMOffloadLiveProgress offload(bool running) {
    return VaelRAMOffloadLiveProgress::make({
        .timestamp = std::chrono::system_clock::now(),
        .isRunning = running,
        .isCompletedSummary = !running,
        .stepIndex = running ? 2 : 4,
        .totalSteps = 4,
        .fractionCompleted = running ? 0.375 : 1,
        .phaseTitleEN = running ? "Freezing idle apps" : "Offload complete",
        .phaseTitleTR = running ? "Pasif uygulamalar donduruluyor" : "Rahatlatma tamamlandı",
        .detailEN = running ? "Froze Firefox, Thunderbird and Evince; "
                              "3 more waiting for a quiet moment before the swap wave"
                            : "Released 2.40 GB back to the system",
        .detailTR = "",
        .allocatedBytes = 1'500'000'000,
        .targetBytes = 4'000'000'000,
        .frozenAppNames = {"Firefox", "Thunderbird", "Evince"},
        .livePressure = running ? "warning" : "normal",
    });
}

VaelVirtualMemorySummary summary() {
    VaelVirtualMemorySummary s;
    s.physicalTotalBytes = 17'179'869'184;
    s.physicalUsedBytes = 11'811'160'064;
    s.compressedBytes = 1'200'000'000;
    s.swapTotalBytes = 4'000'000'000;
    s.swapUsedBytes = 1'500'000'000;
    s.swapFileCount = 2;
    s.swapEncrypted = true;
    s.pressureLevel = "normal";
    s.isVaelRAMRunning = true;
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 64'000'000'000;
    s.diskPoolActualDiskBytes = 3'200'000'000;
    s.diskPoolNames = {"Work", "Scratch"};
    s.frozenAppCount = 3;
    s.frozenPIDs = {501, 502, 503};
    s.reclaimedFromFrozenBytes = 300'000'000;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir dataHome;
    installSiblings(dataHome.path());
    qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (dataHome.path() + "/none").toLocal8Bit());

    QApplication app(argc, argv);
    QApplication::setApplicationName("vaelkit-suite-widgets");
    QApplication::setFont(QFont("DejaVu Sans"));
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot("screenshot", "Save a picture of the window to <file> and exit.", "file");
    parser.addOption(screenshot);
    parser.process(app);

    VaelGroundBackground window(VaelProductPalette::deepEmerald);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(10);
    const VaelLanguage en = VaelLanguage::en;

    column->addWidget(caption("Offload progress banner: running (regular), finished (compact)"));
    column->addWidget(new VaelOffloadProgressBanner(offload(true), en, false, [] {}, [] {}));
    column->addWidget(new VaelOffloadProgressBanner(offload(false), VaelLanguage::tr, true, [] {}, [] {}));

    column->addWidget(caption("Virtual-memory pill and gauge card"));
    auto* pills = new QHBoxLayout;
    pills->addWidget(new VaelVirtualMemoryHeaderPill(summary(), en, [] {}));
    auto critical = summary();
    critical.pressureLevel = "critical";
    pills->addWidget(new VaelVirtualMemoryHeaderPill(critical, en, [] {}));
    pills->addWidget(new VaelVirtualMemoryHeaderPill(VaelVirtualMemorySummary{}, VaelLanguage::tr, [] {}));
    pills->addStretch();
    column->addLayout(pills);
    auto* card = new VaelVirtualMemoryGaugeCard(summary(), en, accentColor(VaelProductPalette::deepEmerald),
                                                VaelSuiteApp::vaelBackup);
    // Narrower than the window: two gauge columns, wide enough for their titles.
    auto* cardRow = new QHBoxLayout;
    cardRow->addWidget(card, 2);
    cardRow->addStretch(1);
    column->addLayout(cardRow);

    column->addWidget(caption("Quick actions strip: studio bar as VaelPulse shows it, compact as VaelBackup does"));
    VaelKillLiveStatus kill;
    kill.problematicCount = 2;
    column->addWidget(new VaelSuiteQuickActionsStrip(VaelSuiteApp::vaelPulse, summary(), kill, en, false));
    column->addWidget(new VaelSuiteQuickActionsStrip(VaelSuiteApp::vaelBackup, summary(), std::nullopt, en, true));
    column->addStretch();

    const int width = 1240;
    window.resize(width, std::max(window.sizeHint().height(), column->totalHeightForWidth(width)));
    WindowScreenshotter shooter(window, parser.value(screenshot), "suite widgets");
    if (parser.isSet(screenshot)) shooter.start();
    window.show();
    return QApplication::exec();
}
