#pragma once
// A square mark for headers: one suite application's emblem, or the maker's suite mark of three
// silver polygons.

#include "VaelKit/Identity/VaelAppIdentity.hpp"

#include <QPointF>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace vael {

// The suite mark's polygons in a 64-unit view box, origin top-left, y down.
namespace VaelBrandMarkGeometry {
using Piece = std::array<QPointF, 8>;
inline constexpr qreal viewBoxSize = 64;
extern const Piece topRightPiece;
extern const Piece leftPiece;
extern const Piece bottomRightPiece;
// topRightPiece, leftPiece, bottomRightPiece, in that order.
const std::array<Piece, 3>& allPieces();
}  // namespace VaelBrandMarkGeometry

class VaelBrandMarkStyle {
public:
    enum class Kind { app, currentApp, zantherSuite };

    static VaelBrandMarkStyle app(VaelAppIdentity identity) { return {Kind::app, identity}; }
    static VaelBrandMarkStyle currentApp() { return {Kind::currentApp, std::nullopt}; }
    static VaelBrandMarkStyle zantherSuite() { return {Kind::zantherSuite, std::nullopt}; }

    Kind kind() const { return kind_; }
    std::optional<VaelAppIdentity> identity() const { return identity_; }
    bool operator==(const VaelBrandMarkStyle&) const = default;

private:
    VaelBrandMarkStyle(Kind kind, std::optional<VaelAppIdentity> identity) : kind_(kind), identity_(identity) {}
    Kind kind_;
    std::optional<VaelAppIdentity> identity_;
};

class VaelBrandMark : public QWidget {
    Q_OBJECT
public:
    using IdentityResolver = std::function<std::optional<VaelAppIdentity>()>;

    // `currentIdentity` answers the `currentApp` style; by default the running program's identity.
    VaelBrandMark(qreal size, VaelBrandMarkStyle style, QWidget* parent = nullptr,
                  IdentityResolver currentIdentity = VaelAppIdentities::current);

    qreal markSize() const { return size_; }
    const VaelBrandMarkStyle& style() const { return style_; }
    // The identity whose emblem is shown, or nothing when the suite mark is.
    std::optional<VaelAppIdentity> shownIdentity() const { return shownIdentity_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
    VaelBrandMarkStyle style_;
    std::optional<VaelAppIdentity> shownIdentity_;
};

}  // namespace vael
