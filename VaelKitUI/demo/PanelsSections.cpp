/*
 * Builds one demo group whose title bar, language, tear-off and panel widgets answer to real
 * input. The entry function assembles the group row by row and hangs it in the parent's layout
 * last; the helpers above it make the preview, the panel contents and a separate window on demand.
 * The group is the anchor the rest hangs on: it is the context of the button clicks, the target of
 * a language change, and its destruction also ends the windows that have no parent. The two
 * language controls share one record of pointers, because their common callback is made before
 * they are.
 */
#include "VaelKitUI/demo/PanelsSections.hpp"

#include "VaelKit/Localization/VaelLanguage.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Language/VaelLanguagePicker.hpp"
#include "VaelKitUI/Panels/VaelDraggablePanel.hpp"
#include "VaelKitUI/Panels/VaelFloatingPanel.hpp"
#include "VaelKitUI/Titlebar/VaelUnifiedTitlebar.hpp"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace vael {
namespace {

constexpr int kPreviewHeight = 120;

QLabel* caption(const QString& text, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet("color: rgba(255,255,255,0.72);");
    return label;
}

// The ground a window of the kit has, under the preview, the panels and the title-bar window.
QWidget* ground() { return new VaelGroundBackground(VaelProductPalette::deepEmerald); }

// A window-like preview: the window's own buttons, a measured header bar and a sidebar.
QWidget* titlebarPreview() {
    auto* mock = ground();
    mock->setMinimumHeight(kPreviewHeight);
    vaelConfigureUnifiedTitlebar(mock, VaelUnifiedTitlebarMode::unifiedHeader);
    // The preview's buttons are pictures: they must not close or shrink the demo's own section.
    for (auto which : {VaelWindowButton::close, VaelWindowButton::miniaturize, VaelWindowButton::zoom})
        vaelStandardWindowButton(mock, which)->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* store = new VaelTitlebarMetricsStore(mock);
    store->update(vaelMeasureTitlebarMetrics(mock, VaelUnifiedTitlebarMetrics::fullscreenLeadingMargin,
                                             VaelUnifiedTitlebarMetrics::trafficLightGap));

    auto* column = new QVBoxLayout(mock);
    // With no margins or spacing the header bar reaches the edges of the preview, as it would in a
    // real window.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new VaelUnifiedHeaderBar(VaelUnifiedTitlebarMetrics::standardHeight, 16, 8, QColor(0, 0, 0, 46));
    header->contentLayout()->addWidget(caption("Header bar: drag the free part, double-click to zoom"));
    header->contentLayout()->addStretch(1);
    header->contentLayout()->addWidget(new QPushButton("Action"));
    column->addWidget(header);
    auto* body = new QHBoxLayout;
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(140);
    sidebar->setObjectName("sidebar");
    sidebar->setAttribute(Qt::WA_StyledBackground);
    // The selector ties the rule to this one widget. A bare background rule would also be
    // inherited by the caption inside and tint it twice.
    sidebar->setStyleSheet("#sidebar { background: rgba(255, 255, 255, 15); }");
    auto* sidebarColumn = new QVBoxLayout(sidebar);
    sidebarColumn->addWidget(caption("Sidebar"));
    sidebarColumn->addStretch(1);
    body->addWidget(sidebar);
    body->addStretch(1);
    // The stretch of 1 gives the body all the height the header does not use.
    column->addLayout(body, 1);
    return mock;
}

// Each call makes a new top-level window, so several can be open at once. The window has no
// parent; it is freed either when the user closes it or when `owner` is destroyed, whichever comes
// first.
void openTitlebarWindow(QWidget* owner) {
    auto* window = ground();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(560, 320);
    // The window is the receiver, so Qt drops this connection if the window is closed first, and
    // the end of the owner then never reaches a deleted window.
    QObject::connect(owner, &QObject::destroyed, window, &QWidget::deleteLater);
    vaelUnifiedTitlebarWindow(window, VaelUnifiedTitlebarMode::unifiedHeader,
                              VaelUnifiedTitlebarMetrics::fullscreenLeadingMargin,
                              VaelUnifiedTitlebarMetrics::trafficLightGap);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new VaelUnifiedHeaderBar(VaelUnifiedTitlebarMetrics::standardHeight, 16, 8, QColor(0, 0, 0, 46));
    header->contentLayout()->addWidget(caption("Unified title bar"));
    header->contentLayout()->addStretch(1);
    // No callback is passed, so a choice made here does not run the section's `onSelect`.
    header->contentLayout()->addWidget(new VaelLanguageMenuButton(currentLanguage(), nullptr));
    column->addWidget(header);
    column->addStretch(1);
    window->show();
}

// Returns a new widget without a parent on each call; the caller has to place it in a layout or
// hand it over.
QWidget* panelContent(const QString& text) {
    auto* box = ground();
    auto* column = new QVBoxLayout(box);
    column->addWidget(caption(text));
    return box;
}

}  // namespace

void addPanelsDemoSection(QWidget* parent) {
    auto* section = new QGroupBox("Panels, title bar and language");
    auto* sectionColumn = new QVBoxLayout(section);
    sectionColumn->addWidget(titlebarPreview());
    auto* column = new QVBoxLayout;
    sectionColumn->addLayout(column);

    // Language controls: picking a language mirrors the section for right-to-left languages.
    auto* languageRow = new QHBoxLayout;
    // Keeps a plain pointer to the group. The controls that call it sit in that group's layout and
    // so end with it.
    auto apply = [section](VaelLanguage language) {
        vaelLocaleEnvironment(section, language);
        vaelContentLayoutDirection(section, language);
    };
    // Pointers to both controls, filled in after the callback that uses them has been made.
    struct LanguageControls {
        VaelLanguagePicker* picker = nullptr;
        VaelLanguageMenuButton* button = nullptr;
    };
    // The callbacks copy this shared pointer, so the record outlives this function. Both fields
    // must be set before the first selection arrives, since `onSelect` uses them without a check.
    auto controls = std::make_shared<LanguageControls>();
    // Writes the choice back to both controls, so a language picked in the list also shows on the
    // menu button and the other way round.
    auto onSelect = [controls, apply](VaelLanguage language) {
        controls->picker->setLanguage(language);
        controls->button->setLanguage(language);
        apply(language);
    };
    auto* picker = controls->picker = new VaelLanguagePicker(std::nullopt, currentLanguage(), false, onSelect);
    auto* menuButton = controls->button = new VaelLanguageMenuButton(currentLanguage(), onSelect);
    languageRow->addWidget(picker);
    languageRow->addWidget(menuButton);
    languageRow->addStretch(1);
    column->addLayout(languageRow);

    // Tear-off region with a live status line.
    auto* status = caption("Drag the strip below out of the window");
    auto* tearOff = new VaelTearOffDragRegion(
        [status](bool outside) { status->setText(outside ? "Outside: release to tear off" : "Inside the window"); },
        [status](QPoint at) { status->setText(QString("Dropped at %1, %2").arg(at.x()).arg(at.y())); });
    tearOff->setFixedHeight(36);
    tearOff->setAttribute(Qt::WA_StyledBackground);
    tearOff->setStyleSheet("background: rgba(255,255,255,0.10); border-radius: 8px;");
    column->addWidget(status);
    column->addWidget(tearOff);

    // Panels.
    auto* panelsRow = new QHBoxLayout;
    auto* floating = new VaelFloatingPanelController(QSize(280, 120), true, nullptr, section);
    auto* floatingButton = new QPushButton("Floating panel");
    QObject::connect(floatingButton, &QPushButton::clicked, section, [floating] {
        floating->toggle(true, std::nullopt, [] { return panelContent("Escape or click elsewhere to close"); });
    });
    // Made once and reused: Escape only hides it, and the button shows the same panel again.
    auto* draggable = new VaelDraggableFloatingPanel(QRect(200, 200, 280, 120));
    // The panel gets no parent, so this connection is its owner. Nothing else may delete it, or it
    // would be deleted twice when the group goes.
    QObject::connect(section, &QObject::destroyed, [draggable] { delete draggable; });
    auto* draggableColumn = new QVBoxLayout(draggable);
    draggableColumn->addWidget(panelContent("Drag anywhere to move; Escape closes"));
    draggable->onEscapePressed = [draggable] { draggable->hide(); };
    auto* draggableButton = new QPushButton("Draggable panel");
    QObject::connect(draggableButton, &QPushButton::clicked, section, [draggable] {
        // On a panel that is already open `show` changes nothing, and `activateWindow` is what
        // asks for it to come forward.
        draggable->show();
        draggable->activateWindow();
    });
    auto* windowButton = new QPushButton("Unified title-bar window");
    QObject::connect(windowButton, &QPushButton::clicked, section, [section] { openTitlebarWindow(section); });
    panelsRow->addWidget(floatingButton);
    panelsRow->addWidget(draggableButton);
    panelsRow->addWidget(windowButton);
    panelsRow->addStretch(1);
    column->addLayout(panelsRow);

    // A layout constructed with a widget installs itself there, so the next line finds one in both
    // cases. Adding the group then also gives it its parent.
    if (!parent->layout()) new QVBoxLayout(parent);
    parent->layout()->addWidget(section);
}

}  // namespace vael
