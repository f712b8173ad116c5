/*
 * Checks the suite widgets at three levels: symbols and number helpers, the content structs that
 * turn a record into texts, colours and buttons, and the finished widgets laid out or rendered.
 * Most rules are tested on the content structs, which need no window. The last group presses chips
 * and buttons against a sibling program that is present as a tool, installed, or running, using a
 * session bus and home of the test's own. There the outcome is seen in the feedback texts, in the
 * bus's pending command and in what the sibling reports.
 */
#include "VaelKit/Suite/VaelSuiteCommandBus.hpp"
#include "VaelKit/Time/Clock.hpp"
#include "VaelKit/tests/SuiteTestSupport.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Suite/VaelOffloadProgressBanner.hpp"
#include "VaelKitUI/Suite/VaelSuiteQuickActionsStrip.hpp"
#include "VaelKitUI/Suite/VaelSuiteSymbols.hpp"
#include "VaelKitUI/Suite/VaelSuiteWidgetParts.hpp"
#include "VaelKitUI/Suite/VaelVirtualMemoryBadgeView.hpp"
#include "VaelKitUI/tests/GlassTestSupport.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLayout>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace vael {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using K = VaelSuiteCommandKind;
using A = VaelSuiteApp;
using StepState = VaelOffloadBannerContent::StepState;

constexpr VaelColor violet = VaelGlassTokens::accentViolet;
constexpr VaelColor cyan = VaelGlassTokens::accentCyan;
// Rose and green are written out as colour values and not taken from the tokens: rose is expected
// on the kill chips that are not emphasized, green on the virtual disk figure.
constexpr VaelColor rose = VaelColor::hex(0xFF6B81, 1);
constexpr VaelColor green = VaelColor::hex(0x47E6C1, 1);

// The limit is far above what a passing test needs, since some callers wait for a started program
// to finish; the wait ends as soon as the condition holds.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// Collects the full text of each view and not the part that fits, so the answers do not depend on
// how narrow the widget is.
std::vector<std::string> textsOf(const QWidget& widget) {
    std::vector<std::string> texts;
    for (const auto* view : widget.findChildren<VaelSuiteTextView*>()) texts.push_back(view->text().toStdString());
    return texts;
}

// Matches a whole text, not a part of one: "0%" is not found inside "50%".
bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Lays `widget` out at `size` as it would be on screen.
void settle(QWidget& widget, QSize size) {
    // Size first, then show, then the pending events: the layout has to run before widths and
    // positions inside the widget can be measured.
    widget.resize(size);
    widget.show();
    QCoreApplication::processEvents();
}

// ---- symbols ----

TEST(SuiteSymbols, EverySymbolTheWidgetsNameIsDrawnInsideItsBox) {
    // The box lies away from the origin, so a path drawn at 0,0 without regard to its position
    // would fail.
    const QRectF box(10, 20, 40, 40);
    for (const char* name : {"square.grid.2x2.fill", "bolt.fill", "sun.max.fill", "externaldrive.badge.timemachine",
                             "xmark.octagon.fill", "scope", "bolt.circle.fill", "chart.bar.xaxis",
                             "rectangle.inset.topright.filled", "thermometer.medium", "memorychip",
                             "checkmark.seal.fill", "checkmark.circle.fill", "circle", "xmark"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(hasVaelSuiteSymbol(name));
        const QPainterPath path = vaelSuiteSymbolPath(name, box);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(path.boundingRect()));
        // The longer side must pass 0.6 × 40 = 24 points; a symbol that is tiny but inside the box
        // would otherwise go unnoticed.
        EXPECT_GT(std::max(path.boundingRect().width(), path.boundingRect().height()), 0.6 * box.width());
        // A wide box draws the same symbol in the square at its centre.
        EXPECT_TRUE(QRectF(29.5, -0.5, 41, 41).contains(vaelSuiteSymbolPath(name, QRectF(0, 0, 100, 40)).boundingRect()));
    }
    // An unknown name is reported as missing and gives an empty path, so a caller can still draw
    // it without a special case.
    EXPECT_FALSE(hasVaelSuiteSymbol("cloud.bolt.fill"));
    EXPECT_TRUE(vaelSuiteSymbolPath("cloud.bolt.fill", box).isEmpty());
}

// ---- shared parts ----

TEST(SuiteWidgetParts, ProgressFillsAndPercentagesHoldForAnyFraction) {
    struct Case {
        double fraction;
        qreal minimum, width;
        int percent;
    } cases[] = {
        {0.125, 6, 300, 13},  // half away from zero
        {0.001, 6, 300, 0},   {0.001, 4, 300, 0},  {0, 6, 300, 0},    {-0.5, 6, 300, 0},
        {1, 4, 300, 100},     {7.5, 4, 300, 100},  {1e300, 6, 300, 100},
        {std::numeric_limits<double>::quiet_NaN(), 6, 300, 0},
        {0.004999, 6, 300, 0}, {0.005, 6, 300, 1},
    };
    // Rounding goes half away from zero: 0.125 is 12.5 % and gives 13, 0.005 gives 1, and 0.004999
    // stays at 0. Fractions outside 0 to 1 are brought to the nearer end, and NaN counts as 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(vaelRoundedPercent(c.fraction), c.percent);
    }
    // 0.001 of 300 is 0.3 points, which is raised to the minimum given as the last argument so
    // that a started job can be seen.
    EXPECT_EQ(vaelProgressFillWidth(0.001, 300, 6), 6);
    EXPECT_EQ(vaelProgressFillWidth(0.001, 300, 4), 4);
    // Zero and negative fractions stay at 0 and do not get the minimum: an empty bar must look
    // empty.
    EXPECT_EQ(vaelProgressFillWidth(0, 300, 6), 0);
    EXPECT_EQ(vaelProgressFillWidth(-1, 300, 6), 0);
    EXPECT_EQ(vaelProgressFillWidth(0.5, 300, 6), 150);
    EXPECT_EQ(vaelProgressFillWidth(1, 300, 4), 300);
    // Values above 1, infinity included, stop at the full width and do not draw past the bar.
    EXPECT_EQ(vaelProgressFillWidth(3, 300, 4), 300);
    EXPECT_EQ(vaelProgressFillWidth(std::numeric_limits<double>::infinity(), 300, 4), 300);
}

TEST(SuiteWidgetParts, TextFromOtherProgramsIsShownAsPlainTextCutToFit) {
    const QString markup = QStringLiteral("<b>Thunderbird</b> &amp; <i>Firefox</i>");
    VaelSuiteTextView view(markup, QFont("DejaVu Sans"), Qt::white);
    view.resize(view.sizeHint());
    EXPECT_EQ(view.shownText(), markup);  // drawn as written, tags and all
    // Half the width the text asks for, so it must be cut; by default the cut is at the end.
    view.resize(view.sizeHint().width() / 2, view.sizeHint().height());
    EXPECT_TRUE(view.shownText().endsWith(QChar(0x2026)));
    // With the cut in the middle the beginning stays, so the same text at the same width now
    // starts with its tag and holds the ellipsis further in.
    view.setElideMode(Qt::ElideMiddle);
    EXPECT_TRUE(view.shownText().startsWith(QStringLiteral("<b>")));
    EXPECT_TRUE(view.shownText().contains(QChar(0x2026)));

    // Two lines at most, the second cut at its end.
    VaelSuiteTextView detail(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"),
                             QFont("DejaVu Sans"), Qt::white);
    detail.setMaximumLines(2);
    detail.resize(90, 100);
    // shownText joins the drawn lines with line breaks, so splitting it gives the lines as they
    // appear.
    const QStringList lines = detail.shownText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    // The height is that of two lines, rounded up to a whole number so that the last row of pixels
    // is not lost.
    EXPECT_EQ(detail.heightForWidth(90), int(std::ceil(2 * QFontMetricsF(detail.textFont()).height())));
}

// ---- the banner ----

VaelRAMOffloadLiveProgress offload(bool running, bool completed, std::int64_t step, double fraction,
                                   std::string pressure = "normal", std::int64_t target = 4'000'000'000) {
    // One record for all banner tests. The Turkish detail is left empty on purpose to show the
    // fallback to English, and 1,000,000,000 of 4,000,000,000 bytes reads "1.00 GB / 4.00 GB"
    // because the units are decimal.
    VaelRAMOffloadLiveProgress p;
    p.isRunning = running;
    p.isCompletedSummary = completed;
    p.stepIndex = step;
    p.totalSteps = 4;
    p.fractionCompleted = fraction;
    p.phaseTitleEN = "Swap wave";
    p.phaseTitleTR = "Swap dalgası";
    p.detailEN = "Moving idle pages";
    p.detailTR = "";
    p.allocatedBytes = 1'000'000'000;
    p.targetBytes = target;
    p.livePressure = std::move(pressure);
    return p;
}

TEST(SuiteOffloadBanner, ContentFollowsTheRecord) {
    // Both actions are offered here, cancel and then dismiss, so the record alone decides which
    // one the content picks.
    const auto content = [](const VaelRAMOffloadLiveProgress& p, VaelLanguage language = VaelLanguage::en) {
        return VaelOffloadBannerContent::make(p, language, true, true);
    };
    using S = StepState;
    // While running, steps before the current one are done, the current one is active and later
    // ones pending, so step 7 of 4 leaves all done and step 0 none. Stopped at step 2, that step
    // falls back to pending. A completed record marks all done, and one still running also keeps
    // its current step highlighted.
    struct Case {
        const char* what;
        VaelRAMOffloadLiveProgress progress;
        std::array<StepState, 4> steps;
    } cases[] = {
        {"running at step 3", offload(true, false, 3, 0.5), {S::done, S::done, S::active, S::pending}},
        {"running past the last step", offload(true, false, 7, 0.5), {S::done, S::done, S::done, S::done}},
        {"running before the first step", offload(true, false, 0, 0), {S::pending, S::pending, S::pending, S::pending}},
        {"stopped at step 2", offload(false, false, 2, 0.3), {S::done, S::pending, S::pending, S::pending}},
        {"finished and still running", offload(true, true, 2, 1), {S::done, S::doneAndActive, S::done, S::done}},
        {"finished", offload(false, true, 1, 1), {S::done, S::done, S::done, S::done}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(content(c.progress).steps, c.steps);
    }

    const auto running = content(offload(true, false, 2, 0.125));
    EXPECT_EQ(running.percent, 13);
    EXPECT_EQ(running.badge, "STEP 2/4");
    EXPECT_EQ(running.bytes, "1.00 GB / 4.00 GB");
    EXPECT_EQ(running.accent, violet);
    EXPECT_EQ(running.detail, "Moving idle pages");
    EXPECT_EQ(running.action, VaelOffloadBannerContent::Action::cancel);
    // The byte figures need both a running offload and a target above 0; without either there is
    // no text at all, not an empty one.
    EXPECT_EQ(content(offload(true, false, 2, 0.5, "normal", 0)).bytes, std::nullopt);
    EXPECT_EQ(content(offload(false, false, 2, 0.5)).bytes, std::nullopt);

    const auto finished = content(offload(false, true, 4, 1, "critical"), VaelLanguage::tr);
    EXPECT_EQ(finished.badge, "TAMAMLANDI");
    // Completion decides the colour before pressure does: the record says "critical", yet the
    // accent is the success colour.
    EXPECT_EQ(finished.accent, VaelGlassTokens::success);
    EXPECT_EQ(finished.phaseTitle, "Swap dalgası");
    EXPECT_EQ(finished.detail, "Moving idle pages");  // no Turkish detail: the English one
    EXPECT_EQ(finished.action, VaelOffloadBannerContent::Action::dismiss);
    EXPECT_EQ(finished.stepTitles[3], "4. İade & Sonuç");
    // An active step takes the accent of its content, so it is the success colour here and the
    // warning colour for the running record further down.
    EXPECT_EQ(finished.stepColor(StepState::active), VaelGlassTokens::success);

    EXPECT_EQ(content(offload(true, false, 1, 0, "critical")).accent, VaelGlassTokens::danger);
    // The pressure word is compared letter for letter, so "Critical" matches no rule and keeps the
    // ordinary violet.
    EXPECT_EQ(content(offload(true, false, 1, 0, "Critical")).accent, violet);
    EXPECT_EQ(content(offload(true, false, 1, 0, "warning")).accent, VaelGlassTokens::warning);
    // A running offload can only be cancelled and a stopped one only dismissed. If that one action
    // is not available, the other is not offered in its place.
    EXPECT_EQ(VaelOffloadBannerContent::make(offload(true, false, 1, 0), VaelLanguage::en, false, true).action,
              VaelOffloadBannerContent::Action::none);
    EXPECT_EQ(VaelOffloadBannerContent::make(offload(false, false, 1, 0), VaelLanguage::en, true, false).action,
              VaelOffloadBannerContent::Action::none);

    // A file may hold any fraction: shown within 0 to 100.
    EXPECT_EQ(content(offload(true, false, 1, 1e300)).percent, 100);
    // The stored fraction is limited as well as the percentage, so the bar drawn from it cannot
    // disagree with the text.
    EXPECT_EQ(content(offload(true, false, 1, 1e300)).fraction, 1);
    EXPECT_EQ(content(offload(true, false, 1, -3)).percent, 0);
    auto noDetail = offload(true, false, 1, 0);
    noDetail.detailEN.clear();
    // With no detail in either language the text is empty, and nothing else is put in its place.
    EXPECT_EQ(content(noDetail).detail, "");

    const auto active = content(offload(true, false, 2, 0.5, "warning"));
    EXPECT_EQ(active.stepColor(StepState::active), VaelGlassTokens::warning);
    EXPECT_EQ(active.stepColor(StepState::pending), VaelGlassTokens::textMuted);
    EXPECT_EQ(VaelOffloadBannerContent::stepSymbol(StepState::active), std::string("bolt.circle.fill"));
    EXPECT_EQ(VaelOffloadBannerContent::stepFillOpacity(StepState::doneAndActive), 0.22);
}

TEST(SuiteOffloadBanner, DrawsTheBarAndOffersTheRightAction) {
    int cancels = 0, dismissals = 0;
    VaelOffloadProgressBanner banner(offload(true, false, 2, 0.001), VaelLanguage::en, false, [&] { ++cancels; },
                                     [&] { ++dismissals; });
    // The banner has 14 points of padding on each side, so 528 leaves 500 for the bar. 0.001 of
    // that is half a point, raised to the minimum of 6.
    settle(banner, QSize(500 + 2 * 14, 200));  // a bar 500 points wide
    EXPECT_EQ(banner.progressFillWidth(), 6);
    auto* bar = banner.findChild<VaelSuiteProgressBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->width(), 500);
    EXPECT_EQ(bar->height(), 7);

    const auto buttons = banner.findChildren<VaelSuiteGlassButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Cancel");
    buttons[0]->click();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(contains(textsOf(banner), "1. Measure RAM"));
    EXPECT_TRUE(contains(textsOf(banner), "1.00 GB / 4.00 GB"));
    EXPECT_TRUE(contains(textsOf(banner), "0%"));

    // A new record rebuilds it; a finished offload offers to dismiss, and its bar is full.
    banner.setProgress(offload(false, true, 4, 1));
    // The events raised by the new record are processed first, so that the rebuilt children have
    // their final sizes when they are measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(banner.progressFillWidth(), 500);
    EXPECT_TRUE(banner.findChildren<VaelSuiteGlassButton*>().isEmpty());
    // The dismiss control is not a VaelSuiteGlassButton, as the empty list above shows, so it is
    // looked up by the common base class.
    auto* dismiss = banner.findChild<QAbstractButton*>();
    ASSERT_TRUE(dismiss);
    dismiss->click();
    EXPECT_EQ(dismissals, 1);
    // The byte figures belong to a running offload and must be gone once the finished record has
    // replaced it.
    EXPECT_FALSE(contains(textsOf(banner), "1.00 GB / 4.00 GB"));

    banner.setProgress(offload(true, false, 2, 0));
    QCoreApplication::processEvents();
    // At fraction 0 the fill is really 0, while 0.001 gave 6 points in the same bar.
    EXPECT_EQ(banner.progressFillWidth(), 0);

    // Compact: no step pills, and the detail may take two lines.
    VaelOffloadProgressBanner compact(offload(true, false, 2, 0.5), VaelLanguage::en, true, nullptr, nullptr);
    EXPECT_FALSE(contains(textsOf(compact), "1. Measure RAM"));
    EXPECT_TRUE(compact.findChildren<QAbstractButton*>().isEmpty());  // no actions given
    // Whether the detail may wrap is read from hasHeightForWidth: a view whose height depends on
    // its width can take more than one line. The flag starts as false, so a missing detail view
    // fails too.
    bool twoLines = false;
    for (const auto* view : compact.findChildren<VaelSuiteTextView*>())
        if (view->text() == "Moving idle pages") twoLines = view->hasHeightForWidth();
    EXPECT_TRUE(twoLines);
}

// ---- the pill and the card ----

VaelVirtualMemorySummary idleSummary() {
    // A plain starting point of 8 GB used out of 16 with normal pressure; each case then sets just
    // the fields it is about.
    VaelVirtualMemorySummary s;
    s.physicalTotalBytes = 16'000'000'000;
    s.physicalUsedBytes = 8'000'000'000;
    s.pressureLevel = "normal";
    return s;
}

TEST(SuiteVirtualMemoryPill, TintSymbolAndTitleFollowTheSummary) {
    auto pool = idleSummary();
    pool.activeDiskPoolCount = 1;
    pool.diskPoolVirtualBytes = 64'000'000'000;
    pool.swapUsedBytes = 1'500'000'000;
    struct Case {
        const char* what;
        VaelVirtualMemorySummary summary;
        std::string pressure;
        VaelLanguage language;
        VaelColor tint;
        std::string symbol, title;
    } cases[] = {
        {"idle", idleSummary(), "normal", VaelLanguage::en, cyan, "memorychip", "VM ON"},
        {"idle in Turkish", idleSummary(), "normal", VaelLanguage::tr, cyan, "memorychip", "Sanal Bellek ON"},
        {"warning", idleSummary(), "warning", VaelLanguage::en, VaelGlassTokens::warning, "memorychip", "VM ON"},
        {"a pool", pool, "normal", VaelLanguage::en, violet, "externaldrive.badge.timemachine",
         "VM: Pool 64.00 GB + Swap 1.50 GB"},
        {"a pool under warning", pool, "warning", VaelLanguage::en, violet, "externaldrive.badge.timemachine",
         "VM: Pool 64.00 GB + Swap 1.50 GB"},
        {"a pool under critical pressure", pool, "critical", VaelLanguage::en, VaelGlassTokens::danger,
         "externaldrive.badge.timemachine", "VM: Pool 64.00 GB + Swap 1.50 GB"},
        {"critical in other letters", idleSummary(), "Critical", VaelLanguage::en, cyan, "memorychip", "VM ON"},
    };
    // Taken by value, because the pressure of the case is written into its summary before the
    // content is made.
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        c.summary.pressureLevel = c.pressure;
        const auto content = VaelVirtualMemoryPillContent::make(c.summary, c.language);
        // Critical pressure beats everything, an active pool beats a warning, a warning beats the
        // idle cyan. The pool keeps its own symbol even when the tint turns to danger.
        EXPECT_EQ(content.tint, c.tint);
        EXPECT_EQ(content.symbol, c.symbol);
        EXPECT_EQ(content.title, c.title);
    }

    int taps = 0;
    VaelVirtualMemoryHeaderPill pill(idleSummary(), VaelLanguage::tr, [&] { ++taps; });
    EXPECT_EQ(pill.text(), "Sanal Bellek ON");
    EXPECT_EQ(pill.toolTip(), "Sanal Bellek aktif — VaelRAM ile yönetmek için tıklayın");
    pill.click();
    EXPECT_EQ(taps, 1);
    // A new summary has to change the text of the existing pill; its language stays Turkish.
    pill.setSummary(pool);
    EXPECT_EQ(pill.text(), "Sanal Bellek: Pool 64.00 GB + Swap 1.50 GB");
    // The hint must be wider than the bare text, since the symbol and the padding need room beside
    // it.
    EXPECT_GT(pill.sizeHint().width(), QFontMetricsF(vaelMonospacedFont(11, QFont::DemiBold)).horizontalAdvance(pill.text()));
}

TEST(SuiteVirtualMemoryCard, ContentFollowsTheSummary) {
    const VaelColor accent = VaelColor::hex(0x47E6C1, 1);
    // The last two arguments say whether VaelRAM's tool and the program itself are present; both
    // default to true so that the cases above the button checks need not mention them.
    const auto make = [&](const VaelVirtualMemorySummary& s, VaelLanguage language = VaelLanguage::en, bool tool = true,
                          bool installed = true) {
        return VaelVirtualMemoryCardContent::make(s, language, accent, tool, installed);
    };

    // Nothing active.
    const auto idle = make(idleSummary());
    EXPECT_EQ(idle.stateBadge, "STANDBY");
    EXPECT_EQ(idle.statusColor, VaelGlassTokens::success);
    EXPECT_FALSE(idle.liveBadge);
    EXPECT_FALSE(idle.effectiveBadge);
    // Gauge 0 is physical memory, 8 of 16 GB and so 50 %; gauge 1 is the virtual part and reads as
    // standby at 0.
    EXPECT_EQ(idle.gauges[0].value, "8.00 GB / 16.00 GB (50%)");
    EXPECT_EQ(idle.gauges[0].fraction, 0.5);
    EXPECT_EQ(idle.gauges[0].tint, accent);
    EXPECT_EQ(idle.gauges[1].value, "0 B (Standby)");
    EXPECT_EQ(idle.gauges[1].fraction, 0);
    // The four figures have fixed places that the checks below rely on: swap, disk pool, virtual
    // disk, and frozen programs or RAM disks.
    EXPECT_EQ(idle.statistics[0].label, "Swap");
    EXPECT_EQ(idle.statistics[0].value, "0 B / 0 B");
    EXPECT_EQ(idle.statistics[0].detail, "");
    EXPECT_EQ(idle.statistics[0].tint, VaelGlassTokens::textSecondary);
    EXPECT_EQ(idle.statistics[1].value, "Off");
    EXPECT_EQ(idle.statistics[1].tint, VaelGlassTokens::textMuted);
    EXPECT_EQ(idle.statistics[2].label, "Virtual Disk");
    EXPECT_EQ(idle.statistics[2].value, "Off");
    EXPECT_EQ(idle.statistics[3].value, "0 frozen");
    EXPECT_EQ(idle.statistics[3].tint, VaelGlassTokens::textMuted);
    const auto turkish = make(idleSummary(), VaelLanguage::tr);
    EXPECT_EQ(turkish.stateBadge, "HAZIR");
    EXPECT_EQ(turkish.gauges[1].value, "0 B (Boşta)");
    EXPECT_EQ(turkish.statistics[2].label, "Sanal Disk");
    EXPECT_EQ(turkish.statistics[3].value, "0 donuk");

    // Pressure and activity.
    auto s = idleSummary();
    s.pressureLevel = "critical";
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 64'000'000'000;
    s.diskPoolActualDiskBytes = 1'000'000'000;
    s.diskPoolNames = {"Work", "Media"};
    auto c = make(s);
    EXPECT_EQ(c.statusColor, VaelGlassTokens::danger);
    EXPECT_EQ(c.gauges[1].tint, VaelGlassTokens::danger);
    EXPECT_EQ(c.stateBadge, "ACTIVE");
    // The pool shows what it really takes on disk against the size it offers, 1 of 64 GB, and
    // lists its names below.
    EXPECT_EQ(c.statistics[1].value, "1.00 GB / 64.00 GB");
    EXPECT_EQ(c.statistics[1].detail, "Work, Media");
    EXPECT_EQ(c.statistics[1].tint, violet);
    // 16 GB of physical memory and the 64 GB pool make 80.
    EXPECT_EQ(c.effectiveBadge, "Effective: 80.00 GB");
    s.pressureLevel = "warning";  // the card has no rule for warning
    EXPECT_EQ(make(s).statusColor, violet);
    auto swap = idleSummary();
    swap.pressureLevel = "warning";
    swap.swapUsedBytes = 1'000'000'000;
    swap.swapTotalBytes = 4'000'000'000;
    swap.swapFileCount = 2;
    swap.swapEncrypted = true;
    c = make(swap);
    // With swap in use and no pool the colour is cyan, even under a warning.
    EXPECT_EQ(c.statusColor, cyan);
    // The label carries the number of swap files once there are any; the idle summary above shows
    // plain "Swap".
    EXPECT_EQ(c.statistics[0].label, "Swap (2)");
    EXPECT_EQ(c.statistics[0].value, "1.00 GB / 4.00 GB");
    EXPECT_EQ(c.statistics[0].detail, "25% • AES-XTS");
    EXPECT_EQ(c.statistics[0].tint, cyan);
    // 1 of 4 GB is 25 %, and without a pool the virtual gauge shows the same figures as the swap
    // entry.
    EXPECT_EQ(c.gauges[1].value, "1.00 GB / 4.00 GB (25%)");
    swap.swapEncrypted = false;
    EXPECT_EQ(make(swap).statistics[0].detail, "25% • Plain");

    auto frozen = idleSummary();
    frozen.frozenAppCount = 2;
    frozen.reclaimedFromFrozenBytes = 300'000'000;
    frozen.isVaelRAMRunning = true;
    frozen.mountedSparseDiskCount = 1;
    frozen.sparseDiskVirtualBytes = 2'000'000'000;
    frozen.sparseDiskNames = {"Lab"};
    c = make(frozen);
    EXPECT_EQ(c.statistics[3].value, "2 frozen");
    EXPECT_EQ(c.statistics[3].detail, "↓ 300.0 MB");
    EXPECT_EQ(c.statistics[3].tint, VaelGlassTokens::warning);
    EXPECT_EQ(c.statistics[2].value, "0 B / 2.00 GB");
    EXPECT_EQ(c.statistics[2].tint, green);
    EXPECT_EQ(c.liveBadge, "VaelRAM Live");
    frozen.mountedRAMDiskCount = 1;
    frozen.ramDiskTotalBytes = 2'000'000'000;
    frozen.reclaimedFromFrozenBytes = 0;
    frozen.ramDiskNames = {"Scratch"};
    c = make(frozen);
    // Two programs are still frozen, but a mounted RAM disk takes over the fourth place with its
    // size. With the reclaimed bytes cleared, the detail names the disk.
    EXPECT_EQ(c.statistics[3].value, "2.00 GB");
    EXPECT_EQ(c.statistics[3].detail, "Scratch");

    // Buttons follow where VaelRAM is.
    frozen.frozenAppCount = 3;
    using B = VaelVirtualMemoryCardContent::Button;
    // Offload and thaw appear if either the tool or the program is there, while Disk Lab needs the
    // program itself because it opens a screen. Thaw also needs a frozen program and shows the
    // count, so the idle summary gets offload and lab alone.
    const B offload{K::ramSmartOffload, "Smart Offload", "bolt.fill", true};
    const B thaw{K::ramThawAll, "Thaw (3)", "sun.max.fill", false};
    const B lab{K::ramOpenDiskLab, "Disk Lab", "externaldrive.badge.timemachine", false};
    EXPECT_EQ(make(frozen, VaelLanguage::en, false, false).buttons, std::vector<B>{});
    EXPECT_EQ(make(frozen, VaelLanguage::en, true, false).buttons, (std::vector<B>{offload, thaw}));
    EXPECT_EQ(make(frozen, VaelLanguage::en, false, true).buttons, (std::vector<B>{offload, thaw, lab}));
    EXPECT_EQ(make(idleSummary(), VaelLanguage::en, true, true).buttons, (std::vector<B>{offload, lab}));
    EXPECT_EQ(make(frozen, VaelLanguage::tr, true, false).buttons[1].title, "Uyandır (3)");

    // Huge figures from a file stay in range.
    auto huge = idleSummary();
    // Near the top of the 64-bit range a plain integer sum of swap and RAM disk would overflow;
    // both gauges must still stop at a fraction of 1 and 100 %.
    huge.physicalUsedBytes = std::numeric_limits<std::int64_t>::max();
    huge.swapUsedBytes = std::numeric_limits<std::int64_t>::max();
    huge.ramDiskTotalBytes = std::numeric_limits<std::int64_t>::max();
    huge.mountedRAMDiskCount = 1;
    c = make(huge);
    EXPECT_EQ(c.gauges[0].fraction, 1);
    EXPECT_EQ(c.gauges[1].fraction, 1);
    EXPECT_TRUE(c.gauges[0].value.ends_with("(100%)"));
}

TEST(SuiteVirtualMemoryCard, GaugesFillWithTheirTintAndNoButtonsShowWithoutVaelRAM) {
    test::TestHome home;
    // Points the system-wide data directories at a folder in the temporary home, so desktop
    // entries installed on the machine cannot make VaelRAM look present.
    test::ScopedEnv dataDirs{"XDG_DATA_DIRS", (home.home() / "no-system-data").string()};
    auto s = idleSummary();
    s.physicalUsedBytes = 16'000;  // a sliver: the smallest fill
    VaelVirtualMemoryGaugeCard card(s, VaelLanguage::en, VaelGlassTokens::accentCyan, A::vaelBackup);
    // The card's height depends on its width, so the layout is asked how much it needs at 700
    // before the card is sized.
    settle(card, QSize(700, card.layout()->totalHeightForWidth(700)));
    const auto bars = card.findChildren<VaelSuiteProgressBar*>();
    ASSERT_EQ(bars.size(), 2);
    EXPECT_EQ(bars[0]->tint(), VaelGlassTokens::accentCyan);
    EXPECT_EQ(bars[0]->height(), 6);
    // 16,000 of 16,000,000,000 bytes is a millionth of the bar, so the minimum of 4 points shows;
    // the unused virtual gauge stays at 0.
    EXPECT_EQ(bars[0]->fillWidth(), 4);
    EXPECT_EQ(bars[1]->fillWidth(), 0);
    EXPECT_TRUE(card.findChildren<VaelSuiteGlassButton*>().isEmpty());
    EXPECT_TRUE(contains(textsOf(card), "0 B (Standby)"));

    // Narrow, the buttons go under the badges and the card grows to hold them.
    test::installDesktopEntry(home.dataHome(), A::vaelRAM, "/bin/true");
    // 20 GB used out of 16 is more than the whole, which later has to give a bar filled exactly to
    // its width.
    s.physicalUsedBytes = 20'000'000'000;
    // The card is not told of the new desktop entry; setting a summary is what makes it look
    // again. Nothing is frozen, so two buttons appear, offload and Disk Lab.
    card.setSummary(s);
    ASSERT_EQ(card.findChildren<VaelSuiteGlassButton*>().size(), 2);
    const int wide = card.layout()->totalHeightForWidth(900);
    const int narrow = card.layout()->totalHeightForWidth(420);
    EXPECT_GT(narrow, wide);
    settle(card, QSize(420, narrow));
    const auto* offload = card.findChildren<VaelSuiteGlassButton*>()[0];
    const auto* title = card.findChildren<VaelSuiteCapsuleLabel*>()[0];
    // Both positions are mapped into the card, because the two widgets may have different parents.
    // The button has to start below the lower edge of the title's capsule.
    EXPECT_GT(offload->mapTo(&card, QPoint()).y(), title->mapTo(&card, QPoint()).y() + title->height());
    const auto* full = card.findChildren<VaelSuiteProgressBar*>()[0];
    EXPECT_GT(full->width(), 0);
    EXPECT_EQ(full->fillWidth(), full->width());
}

// ---- the strip ----

TEST(SuiteQuickActions, ChipsFollowWhoIsHereAndTheFigures) {
    // Presence is given as a set of programs and not looked up, so no files or bus are needed and
    // each case states exactly who is here.
    const auto titles = [](A current, std::set<A> here, bool compact,
                           std::optional<VaelVirtualMemorySummary> vm = std::nullopt,
                           std::optional<VaelKillLiveStatus> kill = std::nullopt, VaelLanguage language = VaelLanguage::en) {
        std::vector<std::string> shown;
        for (const auto& a : VaelSuiteQuickAction::actions(current, vm, kill, language, compact,
                                                           [&](A app) { return here.count(app) > 0; }))
            shown.push_back(a.title);
        return shown;
    };
    using V = std::vector<std::string>;
    // Never to the program showing the strip.
    EXPECT_EQ(titles(A::vaelRAM, {A::vaelRAM}, false), V{});
    EXPECT_EQ(titles(A::vaelBackup, {}, false), V{});
    EXPECT_EQ(titles(A::vaelBackup, {A::vaelPulse}, false), (V{"Pulse HUD", "Thermals & Fan"}));
    // Compact leaves out "Thermals & Fan"; the next case shows that the disk lab and 24h analytics
    // chips are dropped as well.
    EXPECT_EQ(titles(A::vaelBackup, {A::vaelPulse}, true), (V{"Pulse HUD"}));
    EXPECT_EQ(titles(A::vaelBackup, {A::vaelRAM, A::vaelKill, A::vaelPulse}, true),
              (V{"Smart RAM Offload", "Kill Frozen", "Target Window", "Quick Kill HUD", "Pulse HUD"}));

    VaelVirtualMemorySummary frozen;
    frozen.frozenAppCount = 3;
    VaelKillLiveStatus kill;
    kill.problematicCount = 2;
    // The kill record makes no difference here, because a program gets no chips for itself: only
    // the VaelRAM ones remain, with the frozen count in the thaw title.
    EXPECT_EQ(titles(A::vaelKill, {A::vaelRAM, A::vaelKill}, false, frozen, kill),
              (V{"Smart RAM Offload", "Thaw Apps (3)", "Virtual Disk Lab"}));
    EXPECT_EQ(titles(A::vaelPulse, {A::vaelRAM, A::vaelKill}, false, frozen, kill, VaelLanguage::tr),
              (V{"Akıllı RAM Aç", "Donukları Uyandır (3)", "Sanal Disk Lab", "Donmuşları Öldür (2)", "Pencere Hedefle",
                 "Hızlı Öldür HUD", "24s Analiz"}));
    // Zero is treated like no figure at all: the thaw chip disappears and the kill chip loses its
    // number, but the kill chip itself stays.
    frozen.frozenAppCount = 0;
    kill.problematicCount = 0;
    EXPECT_EQ(titles(A::vaelPulse, {A::vaelRAM, A::vaelKill}, true, frozen, kill),
              (V{"Smart RAM Offload", "Kill Frozen", "Target Window", "Quick Kill HUD"}));

    // The kill chip stands out only with a count.
    kill.problematicCount = 2;
    const auto all = VaelSuiteQuickAction::actions(A::vaelBackup, std::nullopt, kill, VaelLanguage::en, false,
                                                   [](A) { return true; });
    // Without a memory summary there is no thaw chip, so there are two chips for VaelRAM at 0 and
    // 1, four for VaelKill at 2 to 5 and two for VaelPulse at 6 and 7.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_TRUE(all[2].emphasized);
    EXPECT_EQ(all[2].tint, VaelGlassTokens::danger);
    EXPECT_EQ(all[2].kind, K::killAllFrozen);
    EXPECT_EQ(all[2].helpText, "Terminate unresponsive or frozen apps via VaelKill");
    EXPECT_FALSE(all[3].emphasized);
    EXPECT_EQ(all[3].tint, rose);
    EXPECT_EQ(all[0].tint, violet);
    EXPECT_EQ(all[6].tint, cyan);
    EXPECT_EQ(all[6].symbol, "rectangle.inset.topright.filled");
    EXPECT_EQ(all[7].successText, "Opening VaelPulse Thermals & Power");
}

TEST(SuiteQuickActions, TheStripShowsNothingWithoutSiblingsAndPaintsItsChipsInTheirTint) {
    test::TestHome home;
    test::ScopedEnv dataDirs{"XDG_DATA_DIRS", (home.home() / "no-system-data").string()};
    VaelSuiteQuickActionsStrip empty(A::vaelBackup, std::nullopt, std::nullopt, VaelLanguage::en, false);
    EXPECT_TRUE(empty.chips().isEmpty());
    // An empty strip asks for no space at all, so the host's layout shows no gap where it stands.
    EXPECT_EQ(empty.sizeHint(), QSize(0, 0));

    // Installed later: the host sets new values and the strip asks again.
    test::installDesktopEntry(home.dataHome(), A::vaelKill, "/bin/true");
    VaelKillLiveStatus kill;
    kill.problematicCount = 2;
    empty.setKillStatus(kill);
    // The four VaelKill chips: frozen, target window, quick HUD and 24h analytics. Compact leaves
    // out the last, which is why three are expected at the end.
    ASSERT_EQ(empty.chips().size(), 4);
    EXPECT_TRUE(empty.showsTitle());
    EXPECT_EQ(empty.chips()[0]->text(), "Kill Frozen (2)");
    EXPECT_EQ(empty.chips()[0]->toolTip(), "Terminate unresponsive or frozen apps via VaelKill");

    // An emphasized chip is filled at 30 %, another at 14 %, both over black.
    for (auto* chip : {empty.chips()[0], empty.chips()[1]}) {
        chip->resize(chip->sizeHint());
        const QImage image = testing::renderOver(*chip);
        const double opacity = chip->action().emphasized ? 0.30 : 0.14;
        // The expected colour is worked out by blending the chip's own tint over black, so the
        // check follows the action's tint and does not repeat colour values.
        const QColor expected = testing::over(Qt::black, vaelQColor(chip->action().tint), opacity);
        // Between the border and the symbol, halfway down.
        EXPECT_TRUE(testing::colourNear(image, QPoint(6, image.height() / 2), expected, 6))
            << chip->text().toStdString();
    }
    VaelSuiteQuickActionsStrip compact(A::vaelBackup, std::nullopt, kill, VaelLanguage::en, true);
    EXPECT_FALSE(compact.showsTitle());
    EXPECT_EQ(compact.chips().size(), 3);
}

// ---- pressing against a sibling ----

// A bus and the fake sibling's three states on a temporary home and a session bus of the test's
// own, so that siblings other tests start at the same time are never seen here.
struct SuitePressFixture : ::testing::Test {
    // The order of the members matters: dataDirs needs the home's path, center needs a connection
    // from own, and bus needs center. They are destroyed in reverse, so the bus and the centre go
    // before the session bus they use.
    test::TestHome home;
    test::ScopedEnv dataDirs{"XDG_DATA_DIRS", (home.home() / "no-system-data").string()};
    test::OwnSessionBus own;
    std::shared_ptr<VaelDistributedNotificationCenter> center =
        std::make_shared<VaelDistributedNotificationCenter>(own.connect(), std::make_shared<VaelQueueExecutor>());
    std::shared_ptr<VaelSuiteCommandBus> bus = std::make_shared<VaelSuiteCommandBus>(std::nullopt, center);
    std::vector<QString> feedback;
    // Once a callback has run on another thread this stays false, so one check at the end covers
    // every feedback before it.
    bool allOnGuiThread = true;

    std::function<void(const QString&)> collect() {
        // The function keeps a pointer to the fixture, which must outlive any command still
        // running with it.
        return [this](const QString& text) {
            allOnGuiThread = allOnGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            feedback.push_back(text);
        };
    }
    QString nextFeedback() {
        // Waits for a text that arrives after this call. Feedback already given during click()
        // would not count and the wait would run out, so tests of such immediate texts read
        // feedback.back() instead.
        const std::size_t before = feedback.size();
        if (!spinUntil([&] { return feedback.size() > before; })) return "(nothing)";
        return feedback.back();
    }
    // Consumes the waiting command, so a test should ask once per press and keep the result if it
    // needs more than one field.
    std::optional<VaelSuiteCommandEnvelope> mailbox(A app) {
        return bus->consumePendingCommand(app, Clock::system().now(), 25);
    }
    void SetUp() override {
        // A fatal failure here makes GoogleTest leave out the test body, so no test goes on
        // without a bus.
        ASSERT_FALSE(own.address().empty()) << "no dbus-daemon";
        // Whether a sibling runs is asked of the process's session bus.
        if (!own.isProcessBus()) GTEST_SKIP() << "the process talks to another session bus already (run it alone)";
    }

    // Returns nullptr when the strip has no such chip; tests use that to check that a chip is
    // absent.
    static VaelSuiteActionChip* chip(const VaelSuiteQuickActionsStrip& strip, K kind) {
        for (auto* c : strip.chips())
            if (c->action().kind == kind) return c;
        return nullptr;
    }
    // The title must match exactly, including a count such as "Thaw (2)".
    static VaelSuiteGlassButton* button(const VaelVirtualMemoryGaugeCard& card, const QString& title) {
        for (auto* b : card.findChildren<VaelSuiteGlassButton*>())
            if (b->text() == title) return b;
        return nullptr;
    }
};

TEST_F(SuitePressFixture, OnlyTheSiblingsToolIsHere) {
    test::installFakeTool(home.home() / ".local/bin", "vaelram-cli");
    VaelVirtualMemorySummary frozen;
    frozen.frozenAppCount = 2;
    VaelSuiteQuickActionsStrip strip(A::vaelBackup, frozen, std::nullopt, VaelLanguage::tr, false, collect(), bus);
    // The tool alone is enough for VaelRAM's three chips, although no desktop entry is installed
    // and no VaelRAM is running.
    ASSERT_EQ(strip.chips().size(), 3);

    chip(strip, K::ramSmartOffload)->click();
    // The fake tool reports the arguments it was started with, so the feedback shows the exact
    // command line.
    EXPECT_EQ(nextFeedback(), "args: offload --mode gentle --json");  // the tool's own summary
    chip(strip, K::ramThawAll)->click();
    EXPECT_EQ(nextFeedback(), "args: thaw --all --json");
    // A screen of VaelRAM cannot be opened: nothing to open and nothing running.
    chip(strip, K::ramOpenDiskLab)->click();
    // This answer comes during the click itself, so it is read directly and not waited for.
    EXPECT_EQ(feedback.back(), "VaelRAM kurulu değil");
    EXPECT_FALSE(mailbox(A::vaelRAM));

    VaelVirtualMemoryGaugeCard card(frozen, VaelLanguage::en, VaelGlassTokens::accentCyan, A::vaelBackup, collect(),
                                    bus);
    ASSERT_TRUE(button(card, "Smart Offload"));
    // The strip does offer a disk lab chip in this state, but the card shows its Disk Lab button
    // only when the program is installed.
    EXPECT_FALSE(button(card, "Disk Lab"));
    button(card, "Smart Offload")->click();
    EXPECT_EQ(nextFeedback(), "args: offload --mode gentle --json");
    EXPECT_TRUE(allOnGuiThread);

    // The outcome still arrives after the card is gone; without a feedback action it is dropped.
    auto* shortLived = new VaelVirtualMemoryGaugeCard(frozen, VaelLanguage::en, VaelGlassTokens::accentCyan,
                                                      A::vaelBackup, collect(), bus);
    button(*shortLived, "Thaw (2)")->click();
    // Deleted right after the click, while the tool's answer is still outstanding, so the command
    // must not depend on the card to deliver its feedback.
    delete shortLived;
    EXPECT_EQ(nextFeedback(), "args: thaw --all --json");

    // Without a feedback action the command runs all the same, and nothing is reported.
    const auto runs = home.home() / "tool-runs";
    // Puts a recorder in the place of the fake tool. The target already exists, and copy_file
    // would fail without overwrite_existing.
    fs::copy_file(test::installLaunchRecorder(home.home() / "bin", runs), home.home() / ".local/bin/vaelram-cli",
                  fs::copy_options::overwrite_existing);
    auto toolRuns = test::LineReader::fifo(runs);
    VaelSuiteQuickActionsStrip silent(A::vaelBackup, frozen, std::nullopt, VaelLanguage::en, true, nullptr, bus);
    const auto seen = feedback.size();
    EXPECT_FALSE(chip(silent, K::ramOpenDiskLab));  // absent when compact
    chip(silent, K::ramSmartOffload)->click();
    // No feedback can tell that the command ran, so the proof is the first argument the recorder
    // wrote to the pipe.
    EXPECT_EQ(toolRuns.next(), "arg=offload");
    // A weak pointer watches the bus without adding to its use count, which is what the wait below
    // reads.
    const std::weak_ptr<VaelSuiteCommandBus> held = bus;
    bus.reset();  // the command keeps the bus while it runs
    // With the fixture's own pointer gone, a count above 3 means the command still holds the bus.
    // Waiting for 3 therefore waits for the command to end, and a late feedback would have arrived
    // before the comparison.
    EXPECT_TRUE(spinUntil([&] { return held.use_count() == 3; }));  // the two strips and the card
    EXPECT_EQ(feedback.size(), seen);
}

TEST_F(SuitePressFixture, TheSiblingIsInstalledButNotRunning) {
    const auto fifo = home.home() / "launches";
    // The recorder stands in for the three siblings: each desktop entry starts it, and it writes
    // what it was launched with to the pipe.
    const auto recorder = test::installLaunchRecorder(home.home() / "bin", fifo);
    auto launches = test::LineReader::fifo(fifo);
    for (A app : {A::vaelRAM, A::vaelPulse, A::vaelKill}) test::installDesktopEntry(home.dataHome(), app, recorder.string());
    const auto launched = [&] {
        std::vector<std::string> lines;
        // Reads one launch, up to its "end" line, which is not returned. A reader that gives
        // nothing more also ends the loop, and the caller then compares a shorter list.
        for (auto line = launches.next(); line && *line != "end"; line = launches.next()) lines.push_back(*line);
        return lines;
    };

    VaelSuiteQuickActionsStrip strip(A::vaelBackup, std::nullopt, std::nullopt, VaelLanguage::en, false, collect(), bus);
    // A screen of the sibling: it is opened and brought forward, and finds the command waiting.
    chip(strip, K::pulseOpenThermalsPower)->click();
    EXPECT_EQ(feedback.back(), "Opening VaelPulse Thermals & Power");
    EXPECT_EQ(launched(), std::vector<std::string>{"activate=1"});
    // The command waits in the sibling's mailbox, so a program that is still starting can pick it
    // up once it is ready.
    EXPECT_EQ(mailbox(A::vaelPulse)->kind, K::pulseOpenThermalsPower);
    // An overlay: opened without coming forward.
    chip(strip, K::pulseToggleHUD)->click();
    EXPECT_EQ(feedback.back(), "Toggled VaelPulse Floating HUD");
    EXPECT_EQ(launched(), std::vector<std::string>{"activate=0"});
    EXPECT_EQ(mailbox(A::vaelPulse)->kind, K::pulseToggleHUD);
    // A headless command with no tool and nothing running reaches nobody: the bus says why.
    chip(strip, K::killAllFrozen)->click();
    // This text comes later, from the bus, so it is waited for, unlike the immediate texts of the
    // two presses before.
    EXPECT_EQ(nextFeedback(), "VaelKill CLI not found and app is not running in background.");

    VaelVirtualMemoryGaugeCard card(VaelVirtualMemorySummary{}, VaelLanguage::en, VaelGlassTokens::accentCyan,
                                    A::vaelBackup, collect(), bus);
    // Remembered before the press, since Disk Lab is expected to add no feedback and the older
    // texts are still in the list.
    const auto before = feedback.size();
    button(card, "Disk Lab")->click();
    EXPECT_EQ(launched(), std::vector<std::string>{"activate=1"});
    const auto envelope = mailbox(A::vaelRAM);
    // Fatal, because the next lines read through the optional.
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->kind, K::ramOpenDiskLab);
    // The sender is the program the card was built for, so the receiver can tell where the command
    // came from.
    EXPECT_EQ(envelope->sourceApp, A::vaelBackup);
    EXPECT_EQ(feedback.size(), before);  // Disk Lab reports nothing
    button(card, "Smart Offload")->click();
    EXPECT_EQ(nextFeedback(), "VaelRAM CLI not found and app is not running in background.");
}

TEST_F(SuitePressFixture, TheSiblingIsRunning) {
    // The entry and the running sibling are both set up, so a press has to choose waking the
    // running program over launching it again.
    test::installDesktopEntry(home.dataHome(), A::vaelKill, "/bin/true");
    test::FakeSibling sibling(A::vaelKill);
    // Fatal with the sibling's own error text: without a running sibling the calls to next() below
    // would have nothing to read.
    ASSERT_TRUE(sibling.ready()) << sibling.errors();

    VaelSuiteQuickActionsStrip strip(A::vaelBackup, std::nullopt, std::nullopt, VaelLanguage::en, false, collect(), bus);
    ASSERT_EQ(strip.chips().size(), 4);
    // An overlay: woken, not brought forward.
    chip(strip, K::killOpenCrosshair)->click();
    EXPECT_EQ(feedback.back(), "VaelKill window targeter activated");
    EXPECT_EQ(sibling.next(), "wake");
    EXPECT_EQ(mailbox(A::vaelKill)->kind, K::killOpenCrosshair);
    // A screen: woken and brought forward.
    chip(strip, K::killOpenAnalytics24h)->click();
    EXPECT_EQ(feedback.back(), "Opening VaelKill 24h Analytics");
    // Messages are read in order, so a stray "activate" from the overlay press before would turn
    // up here in place of "wake".
    EXPECT_EQ(sibling.next(), "wake");
    EXPECT_EQ(sibling.next(), "activate");
    EXPECT_EQ(mailbox(A::vaelKill)->kind, K::killOpenAnalytics24h);
    // A headless command without a tool goes silently to the running sibling.
    chip(strip, K::killAllFrozen)->click();
    // Without a tool the headless command falls back to the running program, which is woken and
    // finds it in its mailbox; the feedback names the command that was sent.
    EXPECT_EQ(nextFeedback(), "Sent killAllFrozen silently to running VaelKill.");
    EXPECT_EQ(sibling.next(), "wake");
    EXPECT_EQ(mailbox(A::vaelKill)->kind, K::killAllFrozen);
    EXPECT_TRUE(allOnGuiThread);
}

TEST_F(SuitePressFixture, ThePillBringsVaelRAMForwardUnlessTheHostActs) {
    test::FakeSibling sibling(A::vaelRAM);
    ASSERT_TRUE(sibling.ready()) << sibling.errors();
    int taps = 0;
    VaelVirtualMemoryHeaderPill own(VaelVirtualMemorySummary{}, VaelLanguage::en, [&] { ++taps; });
    own.click();
    // Built without an action of its own, so a click falls back to asking VaelRAM to come forward.
    VaelVirtualMemoryHeaderPill pill(VaelVirtualMemorySummary{}, VaelLanguage::en);
    pill.click();
    EXPECT_EQ(sibling.next(), "activate");
    EXPECT_EQ(taps, 1);
    // Only one request came: the host's own action asked for none.
    center->post(VaelSuiteCommandBus::notificationName(A::vaelRAM));
    // The posted message serves as an end mark: a second "activate" would have been read here
    // first.
    EXPECT_EQ(sibling.next(), "wake");
}

}  // namespace
}  // namespace vael
