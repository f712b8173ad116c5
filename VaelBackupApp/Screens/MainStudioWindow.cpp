#include "VaelBackupApp/Screens/MainStudioWindow.hpp"

#include "VaelBackupApp/Screens/RecoveryKeyDialog.hpp"
#include "VaelBackupApp/Screens/StudioGround.hpp"
#include "VaelBackupApp/Screens/StudioProgressBanner.hpp"
#include "VaelBackupApp/Screens/StudioScoreCard.hpp"
#include "VaelBackupApp/Screens/StudioSymbolIcons.hpp"
#include "VaelBackupApp/Screens/StudioToast.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Versioning/VaelAppVersion.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "VaelKitUI/Brand/VaelBrandMark.hpp"
#include "VaelKitUI/Feedback/VaelVersionBadgeButton.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKitUI/Titlebar/VaelUnifiedTitlebar.hpp"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vael {

// One sidebar row: the tab's symbol, its title and, on the plans row, the count of plans.
class StudioSidebarButton : public QAbstractButton {
public:
    StudioSidebarButton(BackupStudioTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
        setObjectName(QString::fromUtf8(rawValue(tab).data(), int(rawValue(tab).size())));
        setCursor(Qt::PointingHandCursor);
    }
    BackupStudioTab tab() const { return tab_; }
    void setRow(const StudioSidebarRow& row) {
        if (row == row_) return;
        row_ = row;
        setText(QString::fromStdString(row.title));
        update();
    }
    const StudioSidebarRow& row() const { return row_; }
    QSize sizeHint() const override { return {200, 34}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = row_.isSelected;
        if (selected) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
            painter.fillPath(shape, vaelQColor(VaelGlassTokens::surface2));
            painter.setPen(QPen(vaelQColor(VaelGlassTokens::borderStrong), 1));
            painter.drawPath(shape);
        }
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QColor symbolColor =
            vaelQColor(selected ? accentColor(VaelProductPalette::deepEmerald) : VaelGlassTokens::textSecondary);
        const QRect symbolRect(rtl ? width() - 12 - 18 : 12, (height() - 18) / 2, 18, 18);
        painter.drawPixmap(symbolRect, studioSymbolPixmap(row_.symbolName, 18, symbolColor, devicePixelRatioF()));
        QFont font = this->font();
        font.setWeight(selected ? QFont::DemiBold : QFont::Medium);
        painter.setFont(font);
        painter.setPen(selected ? QColor(Qt::white) : vaelQColor(VaelGlassTokens::textSecondary));
        const QRect textRect = rtl ? QRect(12, 0, width() - 54, height()) : QRect(42, 0, width() - 54, height());
        painter.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                         QString::fromStdString(row_.title));
        if (row_.badge) {
            const QString badge = QString::fromStdString(*row_.badge);
            QFont small = this->font();
            small.setPointSizeF(8.5);
            small.setBold(true);
            painter.setFont(small);
            const int w = QFontMetrics(small).horizontalAdvance(badge) + 12;
            const QRect pill(rtl ? 12 : width() - 12 - w, (height() - 16) / 2, w, 16);
            painter.setPen(Qt::NoPen);
            painter.setBrush(vaelQColor(VaelGlassTokens::surface2));
            painter.drawRoundedRect(pill, 8, 8);
            painter.setPen(vaelQColor(VaelGlassTokens::textSecondary));
            painter.drawText(pill, Qt::AlignCenter, badge);
        }
    }

private:
    BackupStudioTab tab_;
    StudioSidebarRow row_{};
};

namespace {

class TintedPanel : public QWidget {
public:
    TintedPanel(QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), fill_);
    }

private:
    QColor fill_;
};

QString idleBannerText(VaelLanguage language) {
    return QString::fromStdString(
        vaelText("No backup or other operation is running.", "Çalışan bir yedekleme ya da başka bir işlem yok.", language));
}

QWidget* divider(QWidget* parent, bool horizontal) {
    auto* line = new TintedPanel(vaelQColor(VaelGlassTokens::borderSubtle), parent);
    if (horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

}  // namespace

// The banner's place at the top of the content column, as tall as the banner whether an
// operation runs or not: the screen below keeps its place when one starts or ends, so a click
// meant for it never lands a banner's height off. While nothing runs the band says so.
class StudioBannerSlot : public QWidget {
public:
    StudioBannerSlot(StudioProgressBanner* banner, QWidget* parent) : QWidget(parent), banner_(banner) {
        setObjectName("progressBannerSlot");
        banner_->setParent(this);
        idle_ = new QLabel(this);
        idle_->setObjectName("idleBannerText");
        idle_->setStyleSheet(
            QString("color: %1;").arg(vaelQColor(VaelGlassTokens::textMuted).name(QColor::HexArgb)));
        banner_->installEventFilter(this);
        setFixedHeight(banner_->sizeHint().height());
        follow();
    }
    QLabel* idleLabel() const { return idle_; }
    // A new language may set the banner's texts in another font height.
    void remeasure() { setFixedHeight(std::max(banner_->sizeHint().height(), banner_->height())); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == banner_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
            follow();
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        banner_->setGeometry(rect());
        idle_->setGeometry(rect().adjusted(18, 0, -18, 0));
    }
    void paintEvent(QPaintEvent*) override {
        if (!banner_->isHidden()) return;
        // The banner's own band, so the strip looks the same whether it runs or not.
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.28 * 255)));
        painter.fillRect(QRect(0, height() - 1, width(), 1), vaelQColor(VaelGlassTokens::borderSubtle));
    }

private:
    void follow() {
        idle_->setVisible(banner_->isHidden());
        update();
    }
    StudioProgressBanner* banner_;
    QLabel* idle_;
};

MainStudioWindow::MainStudioWindow(BackupStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), shownLanguage_(viewModel.language()) {
    setObjectName("studioWindow");
    setWindowTitle("VaelBackup");
    resize(1280, 820);
    setMinimumSize(1020, 660);

    auto* stack = layStudioGround(*this);
    QWidget* ground = stack->parentWidget();

    const StudioHeaderState header = studioHeaderState(viewModel_.language());
    // The window has no frame: the header keeps clear of the window's own buttons and its free
    // parts move the window.
    auto* headerBar = new VaelUnifiedHeaderBar(52, 16, 8, QColor(0, 0, 0, qRound(0.18 * 255)), ground);
    headerBar->setObjectName("headerBar");
    QHBoxLayout* headerRow = headerBar->contentLayout();
    headerRow->setSpacing(12);
    // The brand group: the emblem, the name and the version badge with its feedback button.
    auto* brandGroup = new QHBoxLayout;
    brandGroup->setSpacing(8);
    auto* mark = new VaelBrandMark(22, VaelBrandMarkStyle::app(VaelAppIdentity::vaelBackup), headerBar);
    mark->setObjectName("brandMark");
    brandGroup->addWidget(mark);
    auto* brand = new QLabel(QString::fromStdString(header.appName), headerBar);
    brand->setStyleSheet("color: white; font-weight: bold; font-size: 15pt;");
    // The name is never cut: the menus beside it fold into their overflow button first. Its width
    // is taken once the style sheet's font applies, not from the font it was made with.
    brand->ensurePolished();
    brand->setMinimumWidth(brand->sizeHint().width());
    brand->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    brandGroup->addWidget(brand);
    versionBadge_ = new VaelVersionBadgeButton(
        "VaelBackup", VaelAppVersion::current(VaelBundle::main(), "1.0.0", "100"), viewModel_.logger(),
        VaelProductPalette::deepEmerald, viewModel_.language(), false, true, headerBar);
    brandGroup->addWidget(versionBadge_);
    headerRow->addLayout(brandGroup);
    headerRow_ = headerRow;
    headerRow->addStretch(1);
    openVault_ = new VaelButton(QString::fromStdString(header.openVault.title), VaelGlassButtonStyle{}, headerBar);
    openVault_->setObjectName("openVaultButton");
    newPlan_ = new VaelButton(QString::fromStdString(header.newPlan.title), VaelGlassButtonStyle{}, headerBar);
    newPlan_->setObjectName("newPlanButton");
    backUpNow_ = new VaelButton(QString::fromStdString(header.backUpNow.title), VaelPrimaryButtonStyle{}, headerBar);
    backUpNow_->setObjectName("backUpNowButton");
    setStudioButtonSymbol(*openVault_, header.openVault.symbolName);
    setStudioButtonSymbol(*newPlan_, header.newPlan.symbolName);
    setStudioButtonSymbol(*backUpNow_, header.backUpNow.symbolName);
    headerRow->addWidget(openVault_);
    headerRow->addWidget(newPlan_);
    headerRow->addWidget(backUpNow_);
    connect(openVault_, &QAbstractButton::clicked, this, [this] { viewModel_.setPresentingAdoptVault(true); });
    connect(newPlan_, &QAbstractButton::clicked, this,
            [this] { viewModel_.beginCreatingNewPlan(std::nullopt, std::nullopt); });
    connect(backUpNow_, &QAbstractButton::clicked, this, [this] { viewModel_.runAllEnabledPlans(); });
    stack->addWidget(headerBar);
    stack->addWidget(divider(ground, true));

    body_ = new QWidget(ground);
    auto* bodyRow = new QHBoxLayout(body_);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    sidebar_ = new TintedPanel(QColor(0, 0, 0, qRound(0.14 * 255)), body_);
    sidebar_->setObjectName("sidebar");
    sidebar_->setFixedWidth(224);
    auto* sidebarColumn = new QVBoxLayout(sidebar_);
    sidebarColumn->setContentsMargins(12, 12, 12, 12);
    sidebarColumn->setSpacing(6);
    for (const BackupStudioTab tab : allBackupStudioTabs) {
        auto* row = new StudioSidebarButton(tab, sidebar_);
        connect(row, &QAbstractButton::clicked, this, [this, tab] { viewModel_.setActiveTab(tab); });
        sidebarColumn->addWidget(row);
        rows_.push_back(row);
    }
    sidebarColumn->addStretch(1);
    scoreCard_ = new StudioScoreCard(sidebar_);
    sidebarColumn->addWidget(scoreCard_);
    bodyRow->addWidget(sidebar_);
    bodyRow->addWidget(divider(body_, false));

    auto* contentColumn = new QVBoxLayout;
    contentColumn->setSpacing(0);
    banner_ = new StudioProgressBanner(
        viewModel_.liveProgress(), [this] { return viewModel_.language(); }, [this] { viewModel_.togglePauseResume(); },
        [this] { viewModel_.cancelActiveOperation(); }, body_);
    bannerSlot_ = new StudioBannerSlot(banner_, body_);
    bannerSlot_->idleLabel()->setText(idleBannerText(viewModel_.language()));
    contentColumn->addWidget(bannerSlot_);
    content_ = new QWidget(body_);
    content_->setObjectName("tabContent");
    auto* screen = new QVBoxLayout(content_);
    screenTitle_ = new QLabel(content_);
    screenTitle_->setAlignment(Qt::AlignCenter);
    screenTitle_->setStyleSheet(
        QString("color: %1; font-size: 14pt;").arg(vaelQColor(VaelGlassTokens::textMuted).name(QColor::HexArgb)));
    screen->addWidget(screenTitle_);
    contentColumn->addWidget(content_, 1);
    bodyRow->addLayout(contentColumn, 1);
    stack->addWidget(body_, 1);

    for (std::size_t i = 0; i < BackupStudioViewModel::maximumToasts; ++i) {
        auto* toast = new StudioToast(this);
        toast->onDismiss = [this, toast] {
            if (toast->state()) viewModel_.dismissToast(toast->state()->id);
        };
        toasts_.push_back(toast);
    }
    toastPlacement_ = new QTimer(this);
    toastPlacement_->setInterval(150);
    connect(toastPlacement_, &QTimer::timeout, this, [this] { placeToasts(); });
    sheets_ = std::make_unique<StudioSheetHost>(viewModel_, this);

    // Frameless before it is first shown, so showing it does not make the native window twice; the
    // observer then keeps the header clear of the buttons as measured, and of the screen's edge
    // by the full-screen inset.
    vaelConfigureUnifiedTitlebar(this, VaelUnifiedTitlebarMode::unifiedHeader);
    vaelUnifiedTitlebarWindow(this, VaelUnifiedTitlebarMode::unifiedHeader,
                              VaelUnifiedTitlebarMetrics::fullscreenLeadingMargin,
                              VaelUnifiedTitlebarMetrics::trafficLightGap);
    observation_ = viewModel_.observe([this] { refresh(); });
    refresh();
}

MainStudioWindow::~MainStudioWindow() = default;

QWidget* MainStudioWindow::bannerSlot() const { return bannerSlot_; }

void MainStudioWindow::refresh() {
    const VaelLanguage language = viewModel_.language();
    const auto rows = studioSidebarRows(viewModel_.activeTab(), viewModel_.plans().size(), language);
    for (std::size_t i = 0; i < rows.size() && i < rows_.size(); ++i) rows_[i]->setRow(rows[i]);
    scoreCard_->setState(studioScoreCardState(viewModel_.healthSummary(), language));
    // The body follows the language's direction; the header keeps its order.
    body_->setLayoutDirection(isRTL(language) ? Qt::RightToLeft : Qt::LeftToRight);
    screenTitle_->setText(QString::fromStdString(title(viewModel_.activeTab(), language)));
    const auto shown = tabScreens_.find(viewModel_.activeTab());
    screenTitle_->setVisible(shown == tabScreens_.end());
    for (const auto& [tab, screen] : tabScreens_) screen->setVisible(tab == viewModel_.activeTab());
    // The newest in the first widget, nearest the window's edge.
    const std::vector<StudioToastState> shownToasts = studioToastStates(viewModel_);
    for (std::size_t i = 0; i < toasts_.size(); ++i)
        toasts_[i]->setState(i < shownToasts.size() ? std::optional(shownToasts[shownToasts.size() - 1 - i])
                                                    : std::nullopt);
    if (shownToasts.empty())
        toastPlacement_->stop();
    else if (!toastPlacement_->isActive())
        toastPlacement_->start();
    placeToasts();
    if (language != shownLanguage_) {
        shownLanguage_ = language;
        const StudioHeaderState header = studioHeaderState(language);
        openVault_->setText(QString::fromStdString(header.openVault.title));
        newPlan_->setText(QString::fromStdString(header.newPlan.title));
        backUpNow_->setText(QString::fromStdString(header.backUpNow.title));
        versionBadge_->setLanguage(language);
        banner_->refresh();
        bannerSlot_->idleLabel()->setText(idleBannerText(language));
        bannerSlot_->remeasure();
    }
    sheets_->refresh();
}

void MainStudioWindow::setMainMenu(QMenuBar* menuBar) {
    // The menus sit in the header beside the brand: above it they would run under the window's own
    // buttons, which the frameless window draws at its top edge.
    menuBar->setNativeMenuBar(false);
    menuBar->setParent(headerRow_->parentWidget());
    // A menu bar insists on room for all of its titles; here it gives way to the brand and the
    // buttons and folds what does not fit into its overflow button.
    menuBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    headerRow_->insertWidget(1, menuBar, 0, Qt::AlignVCenter);
}

void MainStudioWindow::setTabScreen(BackupStudioTab tab, QWidget* screen) {
    if (const auto old = tabScreens_.find(tab); old != tabScreens_.end()) delete old->second;
    screen->setParent(content_);
    content_->layout()->addWidget(screen);
    tabScreens_[tab] = screen;
    refresh();
}

QWidget* MainStudioWindow::tabScreen(BackupStudioTab tab) const {
    const auto found = tabScreens_.find(tab);
    return found == tabScreens_.end() ? nullptr : found->second;
}

void MainStudioWindow::placeToasts() {
    constexpr int margin = 18;
    constexpr int spacing = 8;
    std::vector<std::pair<StudioToast*, QSize>> shown;
    int total = 0;
    int widest = 0;
    for (StudioToast* toast : toasts_) {
        if (!toast->state()) continue;
        const QSize size = toast->sizeHint();
        shown.emplace_back(toast, size);
        total += size.height() + (total ? spacing : 0);
        widest = std::max(widest, size.width());
    }
    if (shown.empty()) {
        toastsAtTop_ = false;
        return;
    }
    // The top of the content column, the banner's place included: toasts sent up are there while
    // the pointer is down at the foot, and come back when it reaches them.
    const int top = bannerSlot_->mapTo(this, QPoint(0, 0)).y() + margin;
    // The strip the stack takes where it lies now, with a margin around it.
    const QRect taken = toastsAtTop_ ? QRect((width() - widest) / 2 - margin, top - margin, widest + 2 * margin,
                                             total + 2 * margin)
                                     : QRect((width() - widest) / 2 - margin, height() - 2 * margin - total,
                                             widest + 2 * margin, total + 2 * margin);
    // The pointer over that strip is over what the toasts would cover: they go to the other end.
    // Not while it is on a toast that takes clicks, which the user is reaching for.
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    const bool onClosable = std::any_of(shown.begin(), shown.end(), [&](const auto& entry) {
        return entry.first->state()->dismissTitle && entry.first->geometry().contains(pointer);
    });
    if (underMouse() && taken.contains(pointer) && !onClosable) toastsAtTop_ = !toastsAtTop_;
    int y = toastsAtTop_ ? top : height() - margin;
    for (const auto& [toast, size] : shown) {
        const int x = (width() - size.width()) / 2;
        const QRect place = toastsAtTop_ ? QRect(x, y, size.width(), size.height())
                                         : QRect(x, y - size.height(), size.width(), size.height());
        if (toast->geometry() != place) toast->setGeometry(place);
        toast->raise();
        y = toastsAtTop_ ? place.bottom() + 1 + spacing : place.top() - spacing;
    }
}

void MainStudioWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeToasts();
}

void MainStudioWindow::closeEvent(QCloseEvent* event) {
    // The program lives on without windows; without a tray to come back from, a minimised window
    // stays reachable where a hidden one would not.
    event->ignore();
    if (hidesOnClose_)
        hide();
    else
        showMinimized();
}

}  // namespace vael
