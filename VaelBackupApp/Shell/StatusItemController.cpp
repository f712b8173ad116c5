/*
 * Keeps a tray icon in step with the running backup and opens a small popup beside it. Progress
 * changes reach refresh(), which redraws the icon and tooltip when the title text differs from the
 * last one drawn. Clicks reach togglePopup(), which builds a new popup each time it opens one,
 * sizes it to the screen and places it by the icon. A context menu exists once setMenuActions()
 * has been called. tearDown() stops the updates and hides everything, while the destructor does
 * the freeing.
 */
#include "VaelBackupApp/Shell/StatusItemController.hpp"

#include "VaelBackupApp/Screens/MenuBarBackupPopover.hpp"
#include "VaelBackupApp/Studio/BackupStudioViewModel.hpp"
#include "VaelBackupApp/Studio/StudioViewState.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKit/Identity/VaelAppIdentity.hpp"
#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"
#include "VaelKitUI/Glass/VaelButton.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"
#include "VaelKit/Localization/VaelText.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace vael {
namespace {

QIcon badgedEmblem(const std::string& title) {
    const QImage emblem = VaelEmblemRenderer::image(VaelAppIdentity::vaelBackup, 16, 2, false).bitmap;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QRect(0, 0, 32, 32), emblem);
    if (!title.empty()) {
        QFont font = painter.font();
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        const QString text = QString::fromStdString(title).trimmed();
        // The badge covers the bottom 13 of the 32 pixel rows (19 + 13 = 32), over the emblem
        // drawn before it.
        const QRect badge(0, 19, 32, 13);
        painter.setPen(Qt::NoPen);
        painter.setBrush(vaelQColor(accentColor(VaelProductPalette::deepEmerald)));
        painter.drawRoundedRect(badge, 6, 6);
        painter.setPen(Qt::black);
        painter.drawText(badge, Qt::AlignCenter, text);
    }
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

StatusItemController::StatusItemController(BackupStudioViewModel& viewModel, QObject* parent)
    : QObject(parent), viewModel_(viewModel), tray_(std::make_unique<QSystemTrayIcon>()) {
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // With a menu of its own, the item's context click shows that menu instead.
        if (reason == QSystemTrayIcon::Trigger || (reason == QSystemTrayIcon::Context && !menu_)) togglePopup();
    });
    observation_ = viewModel_.liveProgress().observe([this] { refresh(); });
    refresh();
    tray_->show();
}

StatusItemController::~StatusItemController() {
    // The popup is a window without a parent, so no other widget deletes it, and its popover holds
    // a callback into this controller. The menu is detached next because the tray doesn't own it
    // and it goes with the members.
    if (popup_) delete popup_;
    tray_->setContextMenu(nullptr);
    tray_->hide();
}

// Both functions must be callable, since the handlers invoke them unchecked. Calling this again
// replaces the menu.
void StatusItemController::setMenuActions(std::function<void()> openStudio, std::function<void()> quit) {
    menu_ = std::make_unique<QMenu>();
    const VaelLanguage language = viewModel_.language();
    QAction* open = menu_->addAction(QString::fromStdString(vaelText("Open Studio", "Stüdyoyu Aç", language)));
    QAction* leave = menu_->addAction(QString::fromStdString(vaelText("Quit", "Çık", language)));
    // Queued: the menu goes on using itself after an action's handler returns, so a quit that
    // destroyed it there would leave the menu writing into freed memory.
    connect(open, &QAction::triggered, this, [openStudio = std::move(openStudio)] { openStudio(); },
            Qt::QueuedConnection);
    connect(leave, &QAction::triggered, this, [quit = std::move(quit)] { quit(); }, Qt::QueuedConnection);
    // Titles follow the language each time the menu opens.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this, open, leave] {
        const VaelLanguage now = viewModel_.language();
        open->setText(QString::fromStdString(vaelText("Open Studio", "Stüdyoyu Aç", std::nullopt, now)));
        leave->setText(QString::fromStdString(vaelText("Quit", "Çık", std::nullopt, now)));
    });
    tray_->setContextMenu(menu_.get());
}

void StatusItemController::tearDown() {
    // Dropped first, so that progress arriving during shutdown doesn't redraw the icon.
    observation_.reset();
    if (popup_) popup_->close();
    if (menu_) menu_->close();
    tray_->hide();
}

bool StatusItemController::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void StatusItemController::refresh() {
    const LiveBackupProgressState& progress = viewModel_.liveProgress();
    std::string title = statusItemTitle(progress.isActive(), progress.fractionCompleted());
    // Progress can change far more often than its text does; equal text skips the repaint and the
    // tray update.
    if (title == title_) return;
    title_ = std::move(title);
    ++redraws_;
    tray_->setIcon(badgedEmblem(title_));
    tray_->setToolTip(title_.empty() ? QStringLiteral("VaelBackup") : QString::fromStdString("VaelBackup" + title_));
}

void StatusItemController::togglePopup() {
    if (popup_) {
        popup_->close();
        return;
    }
    auto* popup = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup->setObjectName("statusPopup");
    popup->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(popup);
    column->setContentsMargins(0, 0, 0, 0);
    // As tall as its content: the popup follows the plan rows as they come and go.
    column->setSizeConstraint(QLayout::SetFixedSize);
    auto* popover = new MenuBarBackupPopover(
        viewModel_,
        [this] {
            // Closing only schedules the popup's deletion, so this callback, handed to a child of
            // the popup, can still go on to the request below.
            if (popup_) popup_->close();
            if (viewModel_.onOpenStudioRequested) viewModel_.onOpenStudioRequested();
        },
        popup);
    popover->setFixedWidth(popupWidth);
    column->addWidget(popover);

    QRect at = tray_->geometry();
    // Some desktops report no geometry for a tray icon; the popup then opens at the mouse pointer.
    QPoint anchor = at.isValid() && !at.isEmpty() ? at.bottomLeft() : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        // The size hint less the list's height is what the rest of the popover needs. With 1000
        // pixels available, a hint of 400 and a list of 250, the rest takes 150 and the list may
        // grow to 850.
        const QRect area = screen->availableGeometry();
        // Whatever the rows cannot have of the screen's height, they scroll in.
        popover->setMaximumListHeight(area.height() - (popover->sizeHint().height() - popover->listHeight()));
    }
    // Lays the column out now, so the height read next reflects the list's new limit.
    column->activate();
    const int popupHeight = popup->sizeHint().height();
    if (screen) {
        const QRect area = screen->availableGeometry();
        anchor.setX(std::clamp(anchor.x(), area.left(), area.right() - popupWidth));
        // Opens below the icon if it fits, else above it, but no higher than the top of the area.
        // With the area's bottom at 1049, an anchor at 1075, a popup 300 high and an icon 24 high,
        // 1375 is past the bottom, so y becomes 1075 - 300 - 24 = 751. The icon's height is
        // subtracted because the anchor is its bottom edge.
        anchor.setY(anchor.y() + popupHeight > area.bottom() ? std::max(area.top(), anchor.y() - popupHeight - at.height())
                                                             : anchor.y());
    }
    popup->move(anchor);
    popup_ = popup;
    popup->show();
}

}  // namespace vael
