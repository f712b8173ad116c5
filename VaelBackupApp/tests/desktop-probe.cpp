// What the desktop program's end-to-end test asks of the X display it runs on, as a program of its
// own beside the one under test:
//   desktop-probe tray                         exit 0 once a tray host shows tray items
//   desktop-probe picture WID FILE [X Y W H]   the window's picture (or a part of it) as PNG
//   desktop-probe primary WID [X Y W H]        "X Y": centre of the window's trailing primary
//                                              button (the bright pill nearest the top right,
//                                              or the rightmost one within the part given)
//   desktop-probe count WID X Y W H COLOUR     pixels of the part near a palette colour
//                                              (warning, danger, success, accent, white)
//   desktop-probe rows WID X Y W H COLOUR      one line "Y" per band of pixel rows of the part
//                                              that hold the colour (the band's middle), top down
//   desktop-probe centre WID X Y W H COLOUR    "X Y": the middle of the part's pixels near the
//                                              colour (a glyph on a button); exit 1 when none
//   desktop-probe pills WID [X Y W H]          "X Y W H", centre and size, of every primary button
//                                              (a near-white pill) of the window or the part, top
//                                              to bottom
//   desktop-probe buttons WID X Y W H          "X Y" of a row of three or more buttons side by
//                                              side (lighter than what lies right of the part),
//                                              leading to trailing
//   desktop-probe lights WID                   the column right of the window's own close,
//                                              minimise and zoom buttons (their colours, in the
//                                              header's leading corner); exit 1 when none shows
//   desktop-probe content WID X                the first column from X rightwards in the header
//                                              (its first 52 rows) holding a pixel far brighter
//                                              than the header's ground there: the brand mark
//   desktop-probe fullscreen WID on|off        asks the window manager to put the window in full
//                                              screen or take it out

#include "VaelKit/Design/VaelGlassTokens.hpp"
#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Style/GlassStyle.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using namespace vael;

QImage windowPicture(const QString& id) {
    bool ok = false;
    const WId window = id.startsWith("0x") ? id.mid(2).toULongLong(&ok, 16) : id.toULongLong(&ok);
    if (!ok || !QGuiApplication::primaryScreen()) return {};
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::optional<QColor> paletteColour(const QString& name) {
    if (name == "warning") return vaelQColor(VaelGlassTokens::warning);
    if (name == "danger") return vaelQColor(VaelGlassTokens::danger);
    if (name == "success") return vaelQColor(VaelGlassTokens::success);
    if (name == "accent") return vaelQColor(accentColor(VaelProductPalette::deepEmerald));
    if (name == "white") return QColor(Qt::white);
    return std::nullopt;
}

// The primary button is a near-white pill: columns of the part (by default the top strip, as tall
// as the studio's header, so the dashboard's own pills below it do not count) with many
// near-white pixels, the rightmost run of them at least a button wide.
std::optional<QPoint> primaryButton(const QImage& image, std::optional<QRect> part = std::nullopt) {
    const QRect area =
        part.value_or(QRect(0, 0, image.width(), std::min(image.height(), 64))).intersected(image.rect());
    if (area.isEmpty()) return std::nullopt;
    auto whiteIn = [&](int x, int* sumY) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (near(image.pixelColor(x, y), Qt::white, 24)) {
                ++count;
                if (sumY) *sumY += y;
            }
        return count;
    };
    int right = -1;
    for (int x = area.right(); x >= area.left() - 1; --x) {
        const bool pill = x >= area.left() && whiteIn(x, nullptr) >= 12;
        if (pill && right < 0) right = x;
        if (!pill && right >= 0) {
            if (right - x >= 40) {
                int sumY = 0, count = 0;
                for (int c = x + 1; c <= right; ++c) count += whiteIn(c, &sumY);
                return QPoint((x + 1 + right) / 2, sumY / std::max(count, 1));
            }
            right = -1;
        }
    }
    return std::nullopt;
}

// Primary buttons: boxes of rows that each hold a near-white run at least 40 pixels long, the
// runs of one box overlapping from row to row; text never makes runs that long.
std::vector<QRect> pills(const QImage& image, const QRect& part) {
    const QRect area = part.intersected(image.rect());
    std::vector<QRect> open, done;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        std::vector<QRect> next;
        for (int x = area.left(); x <= area.right();) {
            if (!near(image.pixelColor(x, y), Qt::white, 24)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x <= area.right() && near(image.pixelColor(x, y), Qt::white, 24)) ++x;
            if (x - start < 40) continue;
            QRect run(start, y, x - start, 1);
            for (auto box = open.begin(); box != open.end();) {
                if (box->left() <= run.right() && run.left() <= box->right()) {
                    run = run.united(*box);
                    box = open.erase(box);
                } else {
                    ++box;
                }
            }
            next.push_back(run);
        }
        for (const QRect& box : open) done.push_back(box);
        open = std::move(next);
    }
    for (const QRect& box : open) done.push_back(box);
    // A label splits a pill's rows into the bands above and below it: one pill again.
    std::sort(done.begin(), done.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    std::vector<QRect> merged;
    for (const QRect& box : done) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const QRect& m) {
            return m.left() <= box.right() && box.left() <= m.right() && box.top() - m.bottom() <= 20;
        });
        if (same != merged.end())
            *same = same->united(box);
        else
            merged.push_back(box);
    }
    std::vector<QRect> found;
    for (const QRect& box : merged)
        if (box.height() >= 12) found.push_back(box);
    return found;
}

// A row of buttons: on each line of the part, the runs of pixels unlike the one at the part's
// right edge, 24 to 200 wide, at most 14 apart; the first lines (top down) with three or more such
// runs in the same places, and their middle line.
std::vector<QPoint> buttonRow(const QImage& image, const QRect& part) {
    const QRect area = part.intersected(image.rect());
    auto runsOn = [&](int y) {
        const QColor ground = image.pixelColor(area.right(), y);
        std::vector<std::pair<int, int>> runs;
        int start = -1, last = -1;
        for (int x = area.left(); x <= area.right(); ++x) {
            if (near(image.pixelColor(x, y), ground, 8)) continue;
            if (start >= 0 && x - last > 3) {
                runs.emplace_back(start, last);
                start = -1;
            }
            if (start < 0) start = x;
            last = x;
        }
        if (start >= 0) runs.emplace_back(start, last);
        std::vector<std::pair<int, int>> row;
        for (const auto& r : runs) {
            const int width = r.second - r.first + 1;
            if (width < 24 || width > 200) {
                row.clear();
                continue;
            }
            if (!row.empty() && r.first - row.back().second > 14) row.clear();
            row.push_back(r);
        }
        return row.size() >= 3 ? row : std::vector<std::pair<int, int>>{};
    };
    auto same = [](const std::vector<std::pair<int, int>>& a, const std::vector<std::pair<int, int>>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::abs(a[i].first - b[i].first) > 3 || std::abs(a[i].second - b[i].second) > 3) return false;
        return true;
    };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto first = runsOn(y);
        if (first.empty()) continue;
        int bottom = y;
        while (bottom + 1 <= area.bottom() && same(runsOn(bottom + 1), first)) ++bottom;
        if (bottom - y < 8) continue;
        std::vector<QPoint> centres;
        for (const auto& r : first) centres.emplace_back((r.first + r.second) / 2, (y + bottom) / 2);
        return centres;
    }
    return {};
}

// The window's own buttons: their discs in the active window's colours, or the grey of an inactive
// window's, within the leading corner of the header.
std::optional<int> lightsEnd(const QImage& image) {
    const QColor discs[] = {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E), QColor(0x28, 0xC8, 0x40)};
    const QRect corner = QRect(0, 0, 140, 52).intersected(image.rect());
    std::optional<int> end;
    for (int x = corner.left(); x <= corner.right(); ++x)
        for (int y = corner.top(); y <= corner.bottom(); ++y)
            if (std::any_of(std::begin(discs), std::end(discs), [&](QColor c) { return near(image.pixelColor(x, y), c, 40); }))
                end = x + 1;
    return end;
}

int brightness(QColor c) { return (c.red() * 299 + c.green() * 587 + c.blue() * 114) / 1000; }

// The first column from `from` whose header rows hold a pixel far brighter than the header's own
// ground in that row (taken just right of `from`, where the header is empty).
std::optional<int> contentStart(const QImage& image, int from) {
    const int bottom = std::min(image.height(), 52) - 1;
    for (int x = std::max(0, from); x < image.width(); ++x)
        for (int y = 6; y <= bottom - 6; ++y)
            if (brightness(image.pixelColor(x, y)) > brightness(image.pixelColor(std::max(0, from), y)) + 70) return x;
    return std::nullopt;
}

// The window manager's full-screen state, asked for as a pager asks for it (_NET_WM_STATE).
bool requestFullScreen(const QString& id, bool on) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    bool ok = false;
    const xcb_window_t window = id.startsWith("0x") ? id.mid(2).toUInt(&ok, 16) : id.toUInt(&ok);
    if (!x11 || !ok) return false;
    xcb_connection_t* connection = x11->connection();
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_WM_STATE");
    message.data.data32[0] = on ? 1 : 0;  // add, or remove
    message.data.data32[1] = atom("_NET_WM_STATE_FULLSCREEN");
    message.data.data32[3] = 2;  // from a pager or a tool like it
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: desktop-probe tray | picture WID FILE [X Y W H] | primary WID [X Y W H] | count WID X Y W H "
                 "COLOUR | rows WID X Y W H COLOUR | centre WID X Y W H COLOUR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString command = args[0];
    if (command == "tray") return QSystemTrayIcon::isSystemTrayAvailable() ? 0 : 1;
    if (args.size() < 2) return usage();
    if (command == "fullscreen" && args.size() == 3 && (args[2] == "on" || args[2] == "off"))
        return requestFullScreen(args[1], args[2] == "on") ? 0 : 1;
    const QImage image = windowPicture(args[1]);
    if (image.isNull()) {
        std::fprintf(stderr, "desktop-probe: no picture of window %s\n", qPrintable(args[1]));
        return 1;
    }
    auto rect = [&](int at) {
        return QRect(args[at].toInt(), args[at + 1].toInt(), args[at + 2].toInt(), args[at + 3].toInt());
    };
    if (command == "picture" && (args.size() == 3 || args.size() == 7)) {
        const QImage part = args.size() == 7 ? image.copy(rect(3)) : image;
        return part.save(args[2], "PNG") ? 0 : 1;
    }
    if (command == "primary" && (args.size() == 2 || args.size() == 6)) {
        const auto centre = primaryButton(image, args.size() == 6 ? std::optional<QRect>(rect(2)) : std::nullopt);
        if (!centre) return 1;
        std::printf("%d %d\n", centre->x(), centre->y());
        return 0;
    }
    if (command == "count" && args.size() == 7) {
        const auto colour = paletteColour(args[6]);
        if (!colour) return usage();
        const QRect area = rect(2).intersected(image.rect());
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (near(image.pixelColor(x, y), *colour, 40)) ++count;
        std::printf("%d\n", count);
        return 0;
    }
    if (command == "rows" && args.size() == 7) {
        const auto colour = paletteColour(args[6]);
        if (!colour) return usage();
        const QRect area = rect(2).intersected(image.rect());
        int bandTop = -1;
        for (int y = area.top(); y <= area.bottom() + 1; ++y) {
            bool holds = false;
            for (int x = area.left(); y <= area.bottom() && x <= area.right() && !holds; ++x)
                holds = near(image.pixelColor(x, y), *colour, 40);
            if (holds && bandTop < 0) bandTop = y;
            if (!holds && bandTop >= 0) {
                std::printf("%d\n", (bandTop + y - 1) / 2);
                bandTop = -1;
            }
        }
        return 0;
    }
    if (command == "centre" && args.size() == 7) {
        const auto colour = paletteColour(args[6]);
        if (!colour) return usage();
        const QRect area = rect(2).intersected(image.rect());
        long long sumX = 0, sumY = 0, count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (near(image.pixelColor(x, y), *colour, 40)) {
                    sumX += x;
                    sumY += y;
                    ++count;
                }
        if (count == 0) return 1;
        std::printf("%lld %lld\n", sumX / count, sumY / count);
        return 0;
    }
    if (command == "pills" && (args.size() == 2 || args.size() == 6)) {
        for (const QRect& box : pills(image, args.size() == 6 ? rect(2) : image.rect()))
            std::printf("%d %d %d %d\n", box.center().x(), box.center().y(), box.width(), box.height());
        return 0;
    }
    if (command == "lights" && args.size() == 2) {
        const auto end = lightsEnd(image);
        if (!end) return 1;
        std::printf("%d\n", *end);
        return 0;
    }
    if (command == "content" && args.size() == 3) {
        const auto start = contentStart(image, args[2].toInt());
        if (!start) return 1;
        std::printf("%d\n", *start);
        return 0;
    }
    if (command == "buttons" && args.size() == 6) {
        const std::vector<QPoint> centres = buttonRow(image, rect(2));
        if (centres.empty()) return 1;
        for (const QPoint& c : centres) std::printf("%d %d\n", c.x(), c.y());
        return 0;
    }
    return usage();
}
