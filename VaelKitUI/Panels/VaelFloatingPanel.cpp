#include "VaelKitUI/Panels/VaelFloatingPanel.hpp"

#include "VaelKitUI/Windowing/VaelWindowMoveGesture.hpp"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace vael {

VaelFirstClickHostingView::VaelFirstClickHostingView(QWidget* rootView, QWidget* parent)
    : QWidget(parent), rootView_(rootView) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (rootView) layout->addWidget(rootView);
}

// Taking the press keeps it from reaching the window's background, which would move the window.
void VaelFirstClickHostingView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void VaelFirstClickHostingView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void VaelFirstClickHostingView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

// The panel window: frameless, above ordinary windows, transparent where its content does not
// paint, able to take keyboard focus, and moved by presses on its empty background.
class VaelFloatingPanelWindow : public QWidget {
public:
    VaelFloatingPanelWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    std::function<void()> onEscapePressed;
    std::function<void()> onResignKey;

    void replaceContent(QWidget* content) {
        delete content_;
        content_ = content;
        if (content) layout()->addWidget(content);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            if (onEscapePressed) onEscapePressed();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && !isActiveWindow() && onResignKey) onResignKey();
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) mover_.press(this, event->globalPosition().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (event->buttons() & Qt::LeftButton) mover_.move(event->globalPosition().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent*) override { mover_.release(); }
    void hideEvent(QHideEvent* event) override {
        mover_.release();
        QWidget::hideEvent(event);
    }

private:
    QPointer<QWidget> content_;
    VaelWindowMoveGesture mover_;
};

VaelFloatingPanelController::VaelFloatingPanelController(QSize size, bool dismissOnResignKey,
                                                         std::function<void()> onDismiss, QObject* parent)
    : QObject(parent), size_(size), dismissOnResignKey_(dismissOnResignKey), onDismiss_(std::move(onDismiss)) {
    mouseLocationProvider = [] { return QCursor::pos(); };
    screensProvider = [] {
        std::vector<VaelScreenArea> areas;
        for (QScreen* screen : QGuiApplication::screens())
            areas.push_back({screen->geometry(), screen->availableGeometry()});
        return areas;
    };
}

VaelFloatingPanelController::~VaelFloatingPanelController() {
    // The window may report losing focus while it is torn down; the controller is gone by then.
    if (panel_) {
        panel_->onEscapePressed = nullptr;
        panel_->onResignKey = nullptr;
    }
}

QWidget* VaelFloatingPanelController::panel() const { return panel_.get(); }

bool VaelFloatingPanelController::isVisible() const { return panel_ && panel_->isVisible(); }

VaelFloatingPanelWindow* VaelFloatingPanelController::ensurePanel() {
    if (panel_) return panel_.get();
    panel_ = std::make_unique<VaelFloatingPanelWindow>();
    panel_->setGeometry(QRect(QPoint(0, 0), size_));
    // The size given wins over the content's: content wider or taller than the panel is clipped.
    panel_->setFixedSize(size_);
    QPointer<VaelFloatingPanelController> weakSelf(this);
    panel_->onEscapePressed = [weakSelf] {
        if (weakSelf && weakSelf->isVisible()) weakSelf->orderOutAndDismiss();
    };
    panel_->onResignKey = [weakSelf] {
        if (weakSelf) weakSelf->windowDidResignKey();
    };
    return panel_.get();
}

void VaelFloatingPanelController::show(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame,
                                       const ContentFactory& content) {
    VaelFloatingPanelWindow* panel = ensurePanel();
    panel->replaceContent(content ? content() : nullptr);
    panel->resize(size_);
    if (anchorFrame)
        panel->move(vaelPanelOriginAtAnchor(*anchorFrame, size_));
    else if (centeredOnActiveScreen)
        placeOnActiveScreen();
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void VaelFloatingPanelController::placeOnActiveScreen() {
    const auto screens = screensProvider ? screensProvider() : std::vector<VaelScreenArea>{};
    const auto primary = screens.empty() ? std::nullopt : std::optional<std::size_t>(0);
    const QPoint mouse = mouseLocationProvider ? mouseLocationProvider() : QPoint();
    if (auto screen = vaelActiveScreen(mouse, screens, primary))
        panel_->move(vaelPanelOriginCentredOn(screen->visibleFrame, size_));
}

void VaelFloatingPanelController::toggle(bool centeredOnActiveScreen, std::optional<QRect> anchorFrame,
                                         const ContentFactory& content) {
    if (isVisible())
        orderOutAndDismiss();
    else
        show(centeredOnActiveScreen, anchorFrame, content);
}

void VaelFloatingPanelController::orderOutAndDismiss() {
    if (panel_) {
        // Hiding takes the focus away from the panel; that loss is part of this dismissal.
        orderingOut_ = true;
        panel_->hide();
        orderingOut_ = false;
    }
    if (onDismiss_) onDismiss_();
    emit dismissed();
}

void VaelFloatingPanelController::hide() { orderOutAndDismiss(); }

void VaelFloatingPanelController::windowDidResignKey() {
    // Only a shown panel can be dismissed; a focus loss reported after an order-out (or during
    // one) belongs to the dismissal that hid it.
    if (!dismissOnResignKey_ || orderingOut_ || !isVisible()) return;
    orderOutAndDismiss();
}

}  // namespace vael
