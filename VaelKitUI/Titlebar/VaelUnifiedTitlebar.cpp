/*
 * Builds the replacement for a window's native title bar and tells the content how much room it
 * takes. Configuring a window removes its frame, adds resizable edges and places a strip of three
 * buttons on top. An observer measures those buttons and writes the result to a store on the root
 * view, and followers attached to header bars and sidebars turn it into margins. Drag areas move
 * the window, and their double click ends in the same window actions as the miniaturise and zoom
 * buttons. Distances run from the leading edge, so right-to-left windows are mirrored.
 */
#include "VaelKitUI/Titlebar/VaelUnifiedTitlebar.hpp"

#include "Platform/DesktopSettings.hpp"
#include "Platform/UserDefaults.hpp"
#include "VaelKitUI/Titlebar/VaelTitlebarObserver.hpp"
#include "VaelKitUI/Windowing/VaelWindowResizeBand.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>

namespace vael {
namespace {

// The strip of buttons, in points: 14-point frames holding 12-point discs, 20 points apart,
// starting 12 points from the leading edge, centred vertically in the mode's row.
constexpr int kButtonFrame = 14;
constexpr int kButtonPitch = 20;
constexpr int kLeadingInset = 12;
constexpr int kPlainTitleRowHeight = 28;
constexpr qreal kDiscDiameter = 12;

int rowHeight(VaelUnifiedTitlebarMode mode) {
    return mode == VaelUnifiedTitlebarMode::unifiedHeader ? static_cast<int>(VaelUnifiedTitlebarMetrics::standardHeight)
                                                          : kPlainTitleRowHeight;
}

struct ButtonLook {
    QColor fill;
    QColor rim;
};

ButtonLook lookOf(VaelWindowButton which) {
    switch (which) {
        case VaelWindowButton::close: return {QColor(0xFF, 0x5F, 0x57), QColor(0xE0, 0x44, 0x3E)};
        case VaelWindowButton::miniaturize: return {QColor(0xFE, 0xBC, 0x2E), QColor(0xDE, 0xA1, 0x23)};
        case VaelWindowButton::zoom: break;
    }
    return {QColor(0x28, 0xC8, 0x40), QColor(0x1A, 0xAB, 0x29)};
}

// One round button, drawn entirely by hand. It takes no keyboard focus, so clicking it leaves the
// focus in the content where it was.
class VaelTrafficLightButton : public QAbstractButton {
public:
    VaelTrafficLightButton(VaelWindowButton which, QWidget* parent) : QAbstractButton(parent), which_(which) {
        setFixedSize(kButtonFrame, kButtonFrame);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
    }
    VaelWindowButton which() const { return which_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Centres the disc in its frame: (14 - 12) / 2 leaves one point on each side.
        const QRectF disc((width() - kDiscDiameter) / 2, (height() - kDiscDiameter) / 2, kDiscDiameter, kDiscDiameter);
        const bool active = window()->isActiveWindow();
        const ButtonLook look = lookOf(which_);
        QColor fill = active ? look.fill : QColor(0xD0, 0xD0, 0xD0, 0xB0);
        if (isDown()) fill = fill.darker(120);
        p.setPen(QPen(active ? look.rim : QColor(0xB8, 0xB8, 0xB8, 0xB0), 0.5));
        p.setBrush(fill);
        // A pen is drawn centred on the outline, so the half-point rim reaches a quarter point
        // outwards. Shrinking the ellipse by that quarter keeps the rim inside the 12-point disc.
        p.drawEllipse(disc.adjusted(0.25, 0.25, -0.25, -0.25));
        // The strip is asked rather than this button, so pointing at one button, or at the gap
        // between two, shows the glyphs on all of them.
        if (!parentWidget()->underMouse()) return;
        // The glyphs show while the pointer is over the strip, as a hint of what each does.
        p.setPen(QPen(QColor(0, 0, 0, 150), 1.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = disc.center();
        const qreal r = kDiscDiameter * 0.22;
        switch (which_) {
            case VaelWindowButton::close:
                p.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
                p.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
                break;
            case VaelWindowButton::miniaturize:
                p.drawLine(c + QPointF(-r * 1.2, 0), c + QPointF(r * 1.2, 0));
                break;
            case VaelWindowButton::zoom:
                p.drawLine(c + QPointF(-r * 1.2, 0), c + QPointF(r * 1.2, 0));
                p.drawLine(c + QPointF(0, -r * 1.2), c + QPointF(0, r * 1.2));
                break;
        }
    }

private:
    VaelWindowButton which_;
};

// The buttons the window's own frame would show: all three, unless the window names its title-bar
// buttons itself (Qt::CustomizeWindowHint), when only those it names.
bool windowHasButton(const QWidget* window, VaelWindowButton which) {
    const Qt::WindowFlags flags = window->windowFlags();
    if (!(flags & Qt::CustomizeWindowHint)) return true;
    switch (which) {
        case VaelWindowButton::close: return flags.testFlag(Qt::WindowCloseButtonHint);
        case VaelWindowButton::miniaturize: return flags.testFlag(Qt::WindowMinimizeButtonHint);
        case VaelWindowButton::zoom: break;
    }
    return flags.testFlag(Qt::WindowMaximizeButtonHint);
}

// Sits above everything else at the window's top leading corner and follows the window's size,
// direction and full-screen state.
class VaelTrafficLights : public QWidget {
public:
    // The strip is a child of the window and is destroyed with it, so the plain window_ pointer
    // stays valid for the strip's lifetime. Its object name is what lightsOf() searches for.
    explicit VaelTrafficLights(QWidget* window) : QWidget(window), window_(window) {
        setObjectName(vaelUnifiedTitlebarIdentifier);
        setAttribute(Qt::WA_Hover);
        for (auto which : {VaelWindowButton::close, VaelWindowButton::miniaturize, VaelWindowButton::zoom}) {
            auto* button = new VaelTrafficLightButton(which, this);
            connect(button, &QAbstractButton::clicked, this, [this, which] { act(which); });
            // The enum value is the array index: close 0, miniaturize 1, zoom 2. relayout() uses
            // the same index as the position counted from the leading edge, so reordering the enum
            // would also move the buttons.
            buttons_[static_cast<std::size_t>(which)] = button;
        }
        window->installEventFilter(this);
    }

    void setMode(VaelUnifiedTitlebarMode mode) {
        mode_ = mode;
        relayout();
    }

    QAbstractButton* button(VaelWindowButton which) const { return buttons_[static_cast<std::size_t>(which)]; }

    void relayout() {
        const int height = rowHeight(mode_);
        // Gives 24 + 40 + 14 = 78. The buttons start at 12, 32 and 52, and the last ends at 66,
        // which leaves the same 12-point inset after it.
        const int width = kLeadingInset * 2 + kButtonPitch * 2 + kButtonFrame;
        const bool rtl = window_->layoutDirection() == Qt::RightToLeft;
        setGeometry(rtl ? window_->width() - width : 0, 0, width, height);
        const bool customized = window_->windowFlags() & Qt::CustomizeWindowHint;
        for (std::size_t i = 0; i < buttons_.size(); ++i) {
            const int x = kLeadingInset + static_cast<int>(i) * kButtonPitch;
            // Mirrored, the close button goes to 78 - 12 - 14 = 52, the place nearest the right
            // edge. In the 28-point row the top is (28 - 14) / 2 = 7.
            buttons_[i]->move(rtl ? width - x - kButtonFrame : x, (height - kButtonFrame) / 2);
            // A window that names its buttons gets those; any other keeps what its owner shows.
            if (customized) buttons_[i]->setVisible(windowHasButton(window_, buttons_[i]->which()));
        }
        // Full screen has no title bar to sit in.
        setVisible(!window_->isFullScreen());
        // Siblings added after the strip would otherwise cover it and take its clicks.
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_) {
            switch (event->type()) {
                case QEvent::Resize:
                case QEvent::LayoutDirectionChange:
                case QEvent::WindowStateChange:
                    relayout();
                    break;
                // A new child is stacked above its older siblings, so the strip has to be raised
                // again. A change of activation needs the repaint, because the discs turn grey in
                // an inactive window.
                case QEvent::ChildAdded:
                case QEvent::ActivationChange:
                    raise();
                    update();
                    break;
                default:
                    break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }
    void enterEvent(QEnterEvent* event) override {
        QWidget::enterEvent(event);
        // The glyphs depend on the pointer being over the strip, not over a single button, so all
        // the buttons are repainted on entering and again on leaving.
        for (auto* b : buttons_) b->update();
    }
    void leaveEvent(QEvent* event) override {
        QWidget::leaveEvent(event);
        for (auto* b : buttons_) b->update();
    }

private:
    void act(VaelWindowButton which) {
        switch (which) {
            // Goes through close() so that the window's closeEvent() can still refuse.
            case VaelWindowButton::close: window_->close(); break;
            case VaelWindowButton::miniaturize: vaelPerformWindowAction(window_, VaelDoubleClickAction::miniaturize); break;
            case VaelWindowButton::zoom: vaelPerformWindowAction(window_, VaelDoubleClickAction::zoom); break;
        }
    }

    QWidget* window_;
    VaelUnifiedTitlebarMode mode_ = VaelUnifiedTitlebarMode::unifiedHeader;
    std::array<VaelTrafficLightButton*, 3> buttons_{};
};

VaelTrafficLights* lightsOf(const QWidget* window) {
    if (!window) return nullptr;
    // Looks at direct children alone, so a strip deeper in the widget tree is not mistaken for
    // this window's. The cast then rules out another widget that merely carries the same name.
    for (QWidget* child : window->findChildren<QWidget*>(vaelUnifiedTitlebarIdentifier, Qt::FindDirectChildrenOnly))
        if (auto* lights = dynamic_cast<VaelTrafficLights*>(child)) return lights;
    return nullptr;
}

// Follows the nearest metrics store above a widget, also after the widget moves elsewhere.
class MetricsFollower : public QObject {
public:
    // Parented to the widget it serves, so it is destroyed with it and callers need not keep the
    // pointer. The constructor calls apply at once, which means that everything apply uses must be
    // ready beforehand.
    MetricsFollower(QWidget* widget, std::function<void(const VaelUnifiedTitlebarMetrics&)> apply)
        : QObject(widget), widget_(widget), apply_(std::move(apply)) {
        widget->installEventFilter(this);
        resolve();
    }

    void resolve() {
        VaelTitlebarMetricsStore* store = vaelTitlebarMetricsStore(widget_);
        if (store != store_) {
            disconnect(connection_);
            store_ = store;
            if (store) connection_ = connect(store, &VaelTitlebarMetricsStore::metricsChanged, this, [this] { refresh(); });
        }
        // Runs even when the store is unchanged: after a change of layout direction the metrics
        // are the same, but the margins have to swap sides.
        refresh();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // ParentChange reaches only the widget that was itself moved. When an ancestor moves
        // instead, the Show event that follows is what leads to a new search for the store.
        if (watched == widget_ && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show ||
                                   event->type() == QEvent::LayoutDirectionChange))
            resolve();
        return QObject::eventFilter(watched, event);
    }

private:
    void refresh() { apply_(store_ ? store_->metrics() : VaelUnifiedTitlebarMetrics{}); }

    QWidget* widget_;
    std::function<void(const VaelUnifiedTitlebarMetrics&)> apply_;
    QPointer<VaelTitlebarMetricsStore> store_;
    QMetaObject::Connection connection_;
};

// Rounds up, so that a fraction does not leave content under the buttons: 77.2 becomes 78.
int points(double value) { return static_cast<int>(std::ceil(value)); }

}  // namespace

void vaelConfigureUnifiedTitlebar(QWidget* window, VaelUnifiedTitlebarMode mode) {
    if (!window) return;
    if (!(window->windowFlags() & Qt::FramelessWindowHint)) {
        // Changing the flags re-creates the native window, which hides it.
        const bool wasVisible = window->isVisible();
        window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
        if (wasVisible) window->show();
    }
    // Without the window manager's frame, the window's own edges resize it.
    VaelWindowResizeBand::install(window);
    // An existing strip is reused, so configuring the window again does not stack a second one on
    // the first.
    VaelTrafficLights* lights = lightsOf(window);
    if (!lights) {
        lights = new VaelTrafficLights(window);
        // A child added to a window that is already visible stays hidden until shown. The
        // setMode() call below lays the strip out and hides it again if the window is full screen,
        // so it has to come after this.
        lights->show();
    }
    lights->setMode(mode);
}

QAbstractButton* vaelStandardWindowButton(QWidget* window, VaelWindowButton which) {
    VaelTrafficLights* lights = lightsOf(window);
    return lights ? lights->button(which) : nullptr;
}

VaelUnifiedTitlebarMetrics vaelMeasureTitlebarMetrics(QWidget* window, double fullscreenLeading, double gap) {
    using M = VaelUnifiedTitlebarMetrics;
    // The strip is hidden in full screen, so there are no buttons to measure, and the calculation
    // gets zeros and the full-screen flag instead.
    if (window->isFullScreen())
        return M::calculate(0, 0, 0, true, fullscreenLeading, gap, M::sidebarTrafficLightVerticalGap);
    const bool rtl = window->layoutDirection() == Qt::RightToLeft;
    double maxX = 0, centre = 0, bottom = 0;
    for (auto which : {VaelWindowButton::close, VaelWindowButton::miniaturize, VaelWindowButton::zoom}) {
        QAbstractButton* button = vaelStandardWindowButton(window, which);
        // isHidden() tells whether the button itself was hidden, so the buttons of a window that
        // is not on screen yet are still measured.
        if (!button || button->isHidden() || !button->parentWidget()) continue;
        const QRect frame(button->mapTo(window, QPoint(0, 0)), button->size());
        if (frame.width() <= 0 || frame.height() <= 0) continue;
        // Distances from the leading edge, which is the right one in right-to-left windows.
        const double farEdge = rtl ? window->width() - frame.x() : frame.x() + frame.width();
        maxX = std::max(maxX, farEdge);
        bottom = std::max(bottom, double(frame.y() + frame.height()));
        // The last button measured sets the centre. The strip puts its buttons in one row, so they
        // agree: in the 28-point row, 7 + 14 / 2 = 14.
        centre = frame.y() + frame.height() / 2.0;
    }
    return M::calculate(maxX, centre, bottom, false, fullscreenLeading, gap, M::sidebarTrafficLightVerticalGap);
}

VaelDoubleClickAction vaelDoubleClickActionFor(const std::optional<std::string>& stored) {
    // An empty optional equals neither string, so a missing preference falls through to zoom.
    if (stored == "Minimize") return VaelDoubleClickAction::miniaturize;
    if (stored == "None") return VaelDoubleClickAction::none;
    return VaelDoubleClickAction::zoom;
}

std::optional<VaelDoubleClickAction> vaelDesktopDoubleClickAction(const std::string& setting) {
    if (setting == "toggle-maximize" || setting == "toggle-maximize-horizontally" ||
        setting == "toggle-maximize-vertically")
        return VaelDoubleClickAction::zoom;
    if (setting == "minimize") return VaelDoubleClickAction::miniaturize;
    if (setting == "lower") return VaelDoubleClickAction::lower;
    if (setting == "none" || setting == "menu" || setting == "toggle-shade") return VaelDoubleClickAction::none;
    return std::nullopt;
}

VaelDoubleClickAction vaelCurrentDoubleClickAction() {
    // Two tests, because the desktop may have no such setting or may hold a value that is not
    // recognised. Both cases go on to the program's own preference.
    if (const auto setting = platform::desktopSettingString(vaelDesktopWindowPreferencesSchema, vaelDesktopDoubleClickKey))
        if (const auto action = vaelDesktopDoubleClickAction(*setting)) return *action;
    std::optional<std::string> stored;
    try {
        stored = platform::UserDefaults::standard().string(vaelDoubleClickActionKey);
    } catch (const std::exception&) {
        // An unreadable preference file counts as no preference.
    }
    return vaelDoubleClickActionFor(stored);
}

void vaelPerformWindowAction(QWidget* window, VaelDoubleClickAction action) {
    switch (action) {
        case VaelDoubleClickAction::zoom:
            if (window->isMaximized())
                window->showNormal();
            else
                window->showMaximized();
            break;
        case VaelDoubleClickAction::miniaturize: window->showMinimized(); break;
        case VaelDoubleClickAction::lower: window->lower(); break;
        case VaelDoubleClickAction::none: break;
    }
}

void VaelTitlebarMetricsStore::update(const VaelUnifiedTitlebarMetrics& metrics) {
    if (metrics == metrics_) return;
    metrics_ = metrics;
    emit metricsChanged();
}

VaelTitlebarMetricsStore* vaelUnifiedTitlebarWindow(QWidget* root, VaelUnifiedTitlebarMode mode,
                                                    double fullscreenLeading, double trafficLightGap) {
    auto* store = new VaelTitlebarMetricsStore(root);
    auto* observer = new detail::VaelTitlebarObserver(root);
    // These fields must be set before the observer attaches, since attach() configures the window
    // with the mode and measures with both distances.
    observer->mode = mode;
    observer->fullscreenLeading = fullscreenLeading;
    observer->trafficLightGap = trafficLightGap;
    // The store and the observer are both children of root and are destroyed one after the other.
    // The guarded pointer turns a report into nothing once the store is gone.
    QPointer<VaelTitlebarMetricsStore> weakStore(store);
    observer->onMetricsChange = [weakStore](const VaelUnifiedTitlebarMetrics& m) {
        if (weakStore) weakStore->update(m);
    };
    // The observer normally attaches when it is shown along with root. If root is already visible,
    // a newly added child gets no show event, so it is attached by hand.
    if (root->isVisible()) observer->attach(root->window());
    return store;
}

VaelTitlebarMetricsStore* vaelTitlebarMetricsStore(const QWidget* widget) {
    // The search starts at the widget itself and looks only at direct children on each level, so
    // the nearest store wins over one further up.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* store = w->findChild<VaelTitlebarMetricsStore*>(QString(), Qt::FindDirectChildrenOnly)) return store;
    return nullptr;
}

VaelUnifiedTitlebarMetrics vaelTitlebarMetrics(const QWidget* widget) {
    const VaelTitlebarMetricsStore* store = vaelTitlebarMetricsStore(widget);
    return store ? store->metrics() : VaelUnifiedTitlebarMetrics{};
}

VaelWindowDragArea::VaelWindowDragArea(QWidget* parent) : QWidget(parent) {}

void VaelWindowDragArea::mousePressEvent(QMouseEvent* event) {
    // Before the native window exists there is nothing to move, so the press takes the default
    // path, as other mouse buttons do.
    if (event->button() != Qt::LeftButton || !window()->windowHandle()) {
        QWidget::mousePressEvent(event);
        return;
    }
    gesture_.press(window(), event->globalPosition().toPoint());
    event->accept();
}

void VaelWindowDragArea::mouseMoveEvent(QMouseEvent* event) {
    // Both tests are needed: the left button may be down from a press that this area did not start
    // a gesture for.
    if ((event->buttons() & Qt::LeftButton) && gesture_.isPressed()) {
        gesture_.move(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void VaelWindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
    gesture_.release();
    QWidget::mouseReleaseEvent(event);
}

void VaelWindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !window()->windowHandle()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The first click of the pair has already started a gesture. It is ended before the window
    // changes size, so that a drag does not carry on into the new state.
    gesture_.release();
    vaelPerformWindowAction(window(), vaelCurrentDoubleClickAction());
    event->accept();
}

VaelUnifiedHeaderBar::VaelUnifiedHeaderBar(double minHeight, double trailingPadding, double verticalPadding,
                                           QColor backgroundColor, QWidget* parent)
    : VaelWindowDragArea(parent), trailingPadding_(trailingPadding), verticalPadding_(verticalPadding),
      backgroundColor_(backgroundColor), layout_(new QHBoxLayout(this)) {
    // The layout adds its own margins to the widget's contents margins. They are zeroed so that
    // the padding set in apply() is the whole distance.
    layout_->setContentsMargins(0, 0, 0, 0);
    setMinimumHeight(points(minHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Comes last because the follower calls apply() straight away, and that reads the padding
    // members. Without a store above it yet, the bar starts from the default metrics and looks
    // again when it is shown.
    new MetricsFollower(this, [this](const VaelUnifiedTitlebarMetrics& m) { apply(m); });
}

void VaelUnifiedHeaderBar::apply(const VaelUnifiedTitlebarMetrics& metrics) {
    const int leading = points(metrics.leadingClearance);
    const int trailing = points(trailingPadding_);
    const int vertical = points(verticalPadding_);
    // Contents margins are given as left, top, right, bottom and do not mirror themselves. With a
    // leading clearance of 80 and a trailing padding of 12, a right-to-left bar gets 12 on the
    // left and 80 on the right.
    if (layoutDirection() == Qt::RightToLeft)
        setContentsMargins(trailing, vertical, leading, vertical);
    else
        setContentsMargins(leading, vertical, trailing, vertical);
}

void VaelUnifiedHeaderBar::paintEvent(QPaintEvent*) {
    // Fills the whole widget, margins included, so the colour also runs behind the window's
    // buttons.
    QPainter(this).fillRect(rect(), backgroundColor_);
}

void vaelSidebarTitlebarClearance(QWidget* sidebar, double extraTop) {
    new MetricsFollower(sidebar, [sidebar, extraTop](const VaelUnifiedTitlebarMetrics& m) {
        // The margins are read afresh on each report, so changes made to the other edges in the
        // meantime survive. The top is replaced rather than added to, so repeated reports do not
        // make it grow: a clearance of 38 with an extra 6.5 gives 45 each time.
        QMargins margins = sidebar->contentsMargins();
        margins.setTop(points(m.sidebarTopClearance + extraTop));
        sidebar->setContentsMargins(margins);
    });
}

}  // namespace vael
