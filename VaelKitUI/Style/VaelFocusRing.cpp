#include "VaelKitUI/Style/VaelFocusRing.hpp"

#include "VaelKitUI/Style/ContinuousCorners.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace vael {
namespace {

// Room around the target that the ring's widget takes: the ring and a pixel for its antialiasing.
const int kMargin = int(std::ceil(VaelFocusRing::gap + VaelFocusRing::width)) + 1;

bool isScrollViewport(const QWidget* widget) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget;
}

}  // namespace

class VaelFocusRing::Ring : public QWidget {
public:
    Ring(const VaelFocusRing& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF shape(kMargin, kMargin, width() - 2 * kMargin, height() - 2 * kMargin);
        const qreal offset = VaelFocusRing::gap + VaelFocusRing::width / 2;
        const qreal radius = owner_.cornerRadius_ ? owner_.cornerRadius_() : 0;
        QPen pen(owner_.target_->palette().color(QPalette::Highlight), VaelFocusRing::width);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.strokePath(vaelContinuousRoundedRect(shape.adjusted(-offset, -offset, offset, offset), radius + offset),
                           pen);
    }

private:
    const VaelFocusRing& owner_;
};

VaelFocusRing* VaelFocusRing::install(QWidget* target, std::function<qreal()> cornerRadius) {
    return new VaelFocusRing(target, std::move(cornerRadius));
}

VaelFocusRing::VaelFocusRing(QWidget* target, std::function<qreal()> cornerRadius)
    : QObject(target), target_(target), cornerRadius_(std::move(cornerRadius)) {
    target->installEventFilter(this);
}

VaelFocusRing::~VaelFocusRing() {
    unwatchAncestors();
    delete ring_;
}

QWidget* VaelFocusRing::ringWidget() const { return ring_; }

bool VaelFocusRing::isShown() const { return ring_ && ring_->isVisible(); }

bool VaelFocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn:
            if (watched == target_) {
                switch (static_cast<QFocusEvent*>(event)->reason()) {
                    case Qt::TabFocusReason:
                    case Qt::BacktabFocusReason:
                    case Qt::ShortcutFocusReason: fromKeyboard_ = true; break;
                    // The focus comes back to where it was: so does the ring.
                    case Qt::ActiveWindowFocusReason:
                    case Qt::PopupFocusReason: break;
                    default: fromKeyboard_ = false; break;
                }
                refresh();
            }
            break;
        case QEvent::FocusOut:
            if (watched == target_) {
                const auto reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) fromKeyboard_ = false;
                refresh();
            }
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            refresh();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (ring_) place();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void VaelFocusRing::refresh() {
    // A window of its own has nothing around it to draw in.
    if (fromKeyboard_ && target_->hasFocus() && target_->isVisible() && target_->parentWidget()) {
        place();
        return;
    }
    unwatchAncestors();
    dropRing();
}

// The ring's widget is a sibling of the target or of one of its ancestors, and the event that
// hides the target may come from Qt's walk over that widget's siblings (a card holding the focused
// button being hidden): deleting it there would pull it from under the walk. It goes hidden now and
// is deleted once the events under way have been handled.
void VaelFocusRing::dropRing() {
    if (!ring_) return;
    QWidget* ring = ring_;
    ring_ = nullptr;
    ring->hide();
    ring->deleteLater();
}

// The ring's parent is the nearest ancestor whose bounds hold the whole ring, short of leaving the
// window or a scrolled viewport (the ring must scroll and clip with the target). Moves of the
// ancestors in between move the target without telling it, so they are watched too.
void VaelFocusRing::place() {
    const QRect around = target_->rect().adjusted(-kMargin, -kMargin, kMargin, kMargin);
    QWidget* parent = target_->parentWidget();
    std::vector<QWidget*> between;
    QRect inParent;
    for (;;) {
        inParent = QRect(target_->mapTo(parent, around.topLeft()), around.size());
        if (parent->rect().contains(inParent) || parent->isWindow() || isScrollViewport(parent) ||
            !parent->parentWidget())
            break;
        between.push_back(parent);
        parent = parent->parentWidget();
    }

    // Usually called from one of these widgets' own events: the filters change only when the chain did.
    if (!std::equal(between.begin(), between.end(), watched_.begin(), watched_.end(),
                    [](QWidget* a, const QPointer<QWidget>& b) { return a == b; })) {
        unwatchAncestors();
        for (QWidget* widget : between) {
            widget->installEventFilter(this);
            watched_.emplace_back(widget);
        }
    }
    if (!ring_ || ring_->parentWidget() != parent) {
        dropRing();
        ring_ = new Ring(*this, parent);
    }
    // Each step sends events that may come back here (a layout moving a watched ancestor) or take
    // the ring away (the target hidden); what was done meanwhile stands.
    const QPointer<Ring> ring = ring_;
    const std::function<void()> steps[] = {[&] { ring->setGeometry(inParent); }, [&] { ring->raise(); },
                                           [&] { ring->show(); }, [&] { ring->update(); }};
    for (const auto& step : steps) {
        if (!ring || ring_ != ring) return;
        step();
    }
}

void VaelFocusRing::unwatchAncestors() {
    for (const auto& widget : watched_)
        if (widget) widget->removeEventFilter(this);
    watched_.clear();
}

}  // namespace vael
