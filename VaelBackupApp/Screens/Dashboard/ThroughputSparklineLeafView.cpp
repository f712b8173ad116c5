/*
 * Plots live throughput samples as a line graph beneath a row of rate texts, with a second line
 * for stored throughput when there is one. Each notification from the progress object rebuilds a
 * complete display state, which is compared with the one on screen before anything is repainted.
 * Whether that state carries an empty text decides the layout: sizing, graph placement and
 * painting all branch on it and must agree.
 */
#include "VaelBackupApp/Screens/Dashboard/ThroughputSparklineLeafView.hpp"

#include "VaelBackupApp/Studio/LiveBackupProgressState.hpp"
#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QPainter>
#include <QPainterPath>

namespace vael {

namespace {
constexpr int kRowSpacing = 6;
}  // namespace

ThroughputSparklineLeafView::ThroughputSparklineLeafView(LiveBackupProgressState& progress, VaelLanguage language,
                                                         QWidget* parent)
    : QWidget(parent), progress_(progress), language_(language) {
    setObjectName("throughputSparkline");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The order matters: the size hint reads this state, and refresh compares against it, so it is
    // filled before the height is set and before observing starts.
    state_ = throughputSparklineState(progress_.throughputSamplesMBps(), language_,
                                      progress_.storedThroughputSamplesMBps());
    setFixedHeight(sizeHint().height());
    observation_ = progress_.observe([this] { refresh(); });
}

void ThroughputSparklineLeafView::refresh() {
    ThroughputSparklineState next = throughputSparklineState(progress_.throughputSamplesMBps(), language_,
                                                             progress_.storedThroughputSamplesMBps());
    // A notification that leaves the displayed values equal ends here, without a repaint or a new
    // layout.
    if (next == state_) return;
    // Worked out before the move below, which overwrites the old state it is compared with.
    const bool heightChanges = next.emptyText.has_value() != state_.emptyText.has_value();
    state_ = std::move(next);
    if (heightChanges) {
        // The height is fixed, so a switch between the empty text and the graph has to set it
        // anew. With a rate row of 13 pixels the graph layout is 13 + 6 = 19 taller.
        setFixedHeight(sizeHint().height());
        updateGeometry();
    }
    update();
}

QFont ThroughputSparklineLeafView::rateFont() const {
    QFont f("monospace");
    f.setPixelSize(11);
    f.setBold(true);
    return f;
}

QFont ThroughputSparklineLeafView::peakFont() const {
    QFont f("monospace");
    f.setPixelSize(10);
    return f;
}

int ThroughputSparklineLeafView::rateRowHeight() const { return QFontMetrics(rateFont()).height(); }

QSize ThroughputSparklineLeafView::sizeHint() const {
    if (state_.emptyText) return {200, graphHeight};
    return {200, rateRowHeight() + kRowSpacing + graphHeight};
}

QRect ThroughputSparklineLeafView::graphRect() const {
    // There is no graph area while the empty text shows, so callers get a null rectangle.
    if (state_.emptyText) return {};
    return {0, rateRowHeight() + kRowSpacing, width(), graphHeight};
}

std::vector<QPointF> ThroughputSparklineLeafView::linePoints() const { return pointsOf(state_.shape); }

// Both lines go through this mapping and so share one frame. With a rate row of 13, the shape's
// (0, 0) lands at (0, 19) in the widget.
std::vector<QPointF> ThroughputSparklineLeafView::pointsOf(const SparklineVectorShape& shape) const {
    const QRect graph = graphRect();
    std::vector<QPointF> points;
    // The shape draws in the graph's own frame: its origin is the frame's top-left corner.
    for (const SparklinePoint& p : shape.path({0, 0, double(graph.width()), double(graph.height())}))
        points.emplace_back(graph.left() + p.x, graph.top() + p.y);
    return points;
}

void ThroughputSparklineLeafView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = vaelQColor(accentColor(VaelProductPalette::deepEmerald));
    if (state_.emptyText) {
        QFont caption = font();
        caption.setPixelSize(11);
        painter.setFont(caption);
        painter.setPen(vaelQColor(VaelGlassTokens::textMuted));
        painter.drawText(QRect(0, 0, width(), graphHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(*state_.emptyText));
        // Nothing below may run in the empty layout, whose height has no room for the rate row.
        return;
    }
    const QRect row(0, 0, width(), rateRowHeight());
    painter.setFont(rateFont());
    painter.setPen(accent);
    painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(state_.currentRate));
    const QColor storedColor = vaelQColor(VaelGlassTokens::warning);
    if (state_.storedRate) {
        // Measured in the font it was drawn with, so the stored rate follows directly: a text 80
        // pixels wide puts it at 92.
        const int readWidth = QFontMetrics(rateFont()).horizontalAdvance(QString::fromStdString(state_.currentRate));
        painter.setPen(storedColor);
        painter.drawText(row.adjusted(readWidth + 12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(*state_.storedRate));
    }
    painter.setFont(peakFont());
    painter.setPen(vaelQColor(VaelGlassTokens::textMuted));
    painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(state_.peak));

    const QRect graph = graphRect();
    QPainterPath ground;
    ground.addRoundedRect(QRectF(graph), 8, 8);
    VaelColor groundColor = VaelGlassTokens::surface1;
    // This scales a local copy, so an opacity of 0.5 becomes 0.3 here and the shared token keeps
    // its value.
    groundColor.opacity *= 0.6;
    painter.fillPath(ground, vaelQColor(groundColor));

    const auto drawLine = [&](const std::vector<QPointF>& points, const QColor& color) {
        // A line needs two points, and this also keeps front() from being called on an empty
        // vector.
        if (points.size() < 2) return;
        QPainterPath line(points.front());
        for (std::size_t i = 1; i < points.size(); ++i) line.lineTo(points[i]);
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(line);
    };
    // Drawn first, so the current line stays on top where the two cross.
    if (state_.storedShape) drawLine(pointsOf(*state_.storedShape), storedColor);
    drawLine(linePoints(), accent);
}

}  // namespace vael
