// Shows the feedback, version and log views as a user meets them and saves a picture of each, for
// review by eye: the version-and-logs window and the version badge in English and Turkish, the
// feedback sheet composing (English, Turkish, and Arabic laid out right to left) and after an
// accepted note, and every symbol of the kit.
//
//   vaelkit-feedback-screens --screenshot <dir/feedback.png>
//
// The first picture is written to the file given; the others beside it as feedback-<name>.png.
// Everything the views read (a log, a release history, a feedback site answering on 127.0.0.1)
// is made up in a temporary folder.

#include "VaelKit/Logging/VaelAppLogger.hpp"
#include "VaelKit/Versioning/VaelBundle.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackButton.hpp"
#include "VaelKitUI/Feedback/VaelFeedbackSheet.hpp"
#include "VaelKitUI/Feedback/VaelVersionAndLogsView.hpp"
#include "VaelKitUI/Feedback/VaelVersionBadgeButton.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"
#include "VaelKitUI/Style/VaelApplicationLook.hpp"
#include "VaelKitUI/Style/VaelSymbols.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using namespace vael;

// Builds real widgets over made-up data, drives them through their own buttons and fields, and
// saves a picture of each. The entry point first prepares a scratch folder with a release log and
// a logger, and starts a small local HTTP server; then it fills sheets, waits on the event loop
// and captures each window. Everything shares one thread, so the server answers only while events
// are being processed. A failed picture is remembered in the exit status, but the remaining ones
// are still made.
const VaelAppVersion kVersion{"1.4.2", "142"};

// Runs `until` through the event loop until it holds, or fails after a minute.
bool waitFor(const std::function<bool()>& until) {
    // The single-shot timer turns inactive when it fires, which needs the event processing in the
    // loop below. The condition is tested first, so one that already holds succeeds without
    // processing an event.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.start(60000);
    while (!until()) {
        if (!watchdog.isActive()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Shows `window`, waits until the screen shows it, and saves what the screen shows.
bool capture(QWidget& window, const QString& path) {
    window.show();
    // The window handle is null until the native window exists, so it is tested before the
    // exposure is asked for.
    if (!waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); })) {
        std::fprintf(stderr, "feedback screens: %s was never exposed\n", qPrintable(path));
        return false;
    }
    // Being exposed does not yet mean being painted. Pending events run first, then repaint draws
    // at once and sync lets the window system catch up, so the grab does not catch an empty or
    // stale window.
    QCoreApplication::processEvents();
    window.repaint();
    QGuiApplication::sync();
    QPixmap picture;
    if (QScreen* screen = window.screen()) picture = screen->grabWindow(window.winId());
    // Some platforms give no screen grab and return a null pixmap; the widget then renders itself
    // into one.
    if (picture.isNull()) picture = window.grab();
    window.hide();
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "feedback screens: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("feedback screens: saved %s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

// Writes one JSON object per line. The newer entry carries the same version and build as kVersion,
// and has a Turkish summary but no Turkish details, so the pictures also cover a partly translated
// entry. The stream is closed on return, before the views are built.
void writeReleaseLog(const QString& folder) {
    std::ofstream out(QDir(folder).filePath("release-log.jsonl").toStdString());
    out << R"({"timestamp":"2024-01-10T09:00:00Z","app":"VaelBackup","toVersion":"1.4.0","toBuild":140,"bumpKind":"minor","section":"Added","summary":"Continuous backups follow file changes as they happen.","summary_i18n":{"tr":"Sürekli yedekler dosya değişikliklerini anında izler."},"details":["Watches every source folder for changes","Waits for a quiet moment before it runs"],"details_i18n":{"tr":["Her kaynak klasörü değişikliklere karşı izler","Çalışmadan önce sakin bir anı bekler"]}})"
        << "\n"
        << R"({"timestamp":"2024-03-02T15:30:00Z","app":"VaelBackup","toVersion":"1.4.2","toBuild":142,"bumpKind":"patch","section":"Fixed","summary":"Restores keep the modification time of folders.","summary_i18n":{"tr":"Geri yüklemeler klasörlerin değiştirilme zamanını korur."},"details":["Folder times are set after their contents"]})"
        << "\n";
}

// The callback reports the same version the views are given. The messages cover four levels, and
// one is long enough to show how the log view treats lengthy text.
std::shared_ptr<VaelAppLogger> sampleLogger(const QString& folder) {
    auto logger = std::make_shared<VaelAppLogger>("VaelBackup", std::filesystem::path(folder.toStdString()), 2097152, 5,
                                                  [] { return kVersion; });
    logger->info("Studio window opened", "lifecycle");
    logger->debug("Scheduler tick: no plan is due", "scheduler");
    logger->info("Backup of \"Documents\" started", "engine");
    logger->warn("Skipped 2 files whose names are not UTF-8", "engine");
    logger->info("Stored 1,204 new chunks (312.4 MB) in the vault on the external drive; the snapshot "
                 "manifest was sealed and the vault lock released.",
                 "engine");
    logger->error("Replication to the secondary vault failed: connection refused", "replication");
    logger->info("Backup of \"Documents\" finished in 2:41", "engine");
    return logger;
}

// Draws a gradient, a disc and a triangle, all without outside files; the tint tells the pasted
// picture from the chosen one. A new QImage holds undefined pixels, so the gradient has to cover
// the whole rectangle before anything else is drawn.
QImage samplePicture(QColor tint) {
    QImage image(640, 400, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 640, 400);
    sky.setColorAt(0, tint.lighter(160));
    sky.setColorAt(1, tint.darker(140));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(470, 120), 60, 60);
    painter.setBrush(tint.darker(200));
    painter.drawPolygon(QPolygonF({QPointF(0, 400), QPointF(220, 170), QPointF(400, 400)}));
    return image;
}

// Adding the content to the layout makes the frame its parent, so deleting the frame deletes the
// content too. The caller owns the returned frame.
QWidget* window(QWidget* content, int width, int height) {
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    frame->resize(width, height);
    return frame;
}

// A feedback site that accepts every note with a receipt.
class AcceptingSite : public QTcpServer {
public:
    // No port is named, so the system picks a free one, which address() reads back.
    AcceptingSite() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = nextPendingConnection()) {
                // Each connection gets its own buffer, kept alive by the handler that captures it,
                // because a request may arrive in several pieces.
                auto received = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
                    *received += socket->readAll();
                    const int headEnd = int(received->indexOf("\r\n\r\n"));
                    if (headEnd < 0) return;
                    const int at = int(received->indexOf("Content-Length: "));
                    // The searched text is 16 characters long, so the number starts at + 16 and
                    // runs up to the line end.
                    const int length = received->mid(at + 16, received->indexOf("\r\n", at) - at - 16).toInt();
                    // The 4 counts the blank line that ends the head. With the head ending at 200
                    // and a length of 50, nothing is answered before 254 bytes are in.
                    if (received->size() < headEnd + 4 + length) return;
                    const QByteArray body = R"({"reference_code":"FB-2024-0042","attachments_count":1,"message":"Thanks! We read every note and will get back to you by e-mail."})";
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only after the queued answer has been written.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
};

// Searches the whole tree below root by object name and gives null when nothing of that type and
// name exists. The callers use the result straight away, so the names here must stay in step with
// those the kit's widgets set.
template <typename T>
T* child(QWidget* root, const char* name) {
    return root->findChild<T*>(QLatin1String(name));
}

// A sheet with a note written, one screenshot pasted and one chosen from disk.
VaelFeedbackSheet* writtenSheet(VaelLanguage language, const QString& folder, std::optional<std::string> site) {
    // The file must be on disk before chooseButton is clicked: the picker passed to the sheet
    // returns this path at once instead of opening a dialog.
    const QString picked = QDir(folder).filePath("window.png");
    samplePicture(QColor(70, 110, 200)).save(picked);
    auto* sheet = new VaelFeedbackSheet("VaelBackup", kVersion, VaelProductPalette::deepEmerald, language, std::move(site),
                                        [] {}, [picked](QWidget*) {
                                            return std::optional(std::vector<std::filesystem::path>{picked.toStdString()});
                                        });
    child<QAbstractButton>(sheet, "kind.bug")->click();
    child<QLineEdit>(sheet, "emailField")->setText(QStringLiteral("ada@example.com"));
    child<QLineEdit>(sheet, "subjectField")->setText(QStringLiteral("Restore stops at 99 %"));
    child<QPlainTextEdit>(sheet, "messageEditor")
        ->setPlainText(QStringLiteral("Restoring my Photos folder from last night's snapshot stops at 99 % and the "
                                      "window stays on \"Verifying\"."));
    // The clipboard has to hold the picture before pasteButton is clicked, since click() runs the
    // button's handlers directly.
    QGuiApplication::clipboard()->setImage(samplePicture(QColor(60, 170, 140)));
    child<QAbstractButton>(sheet, "pasteButton")->click();
    child<QAbstractButton>(sheet, "chooseButton")->click();
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("vaelkit-feedback-screens");
    QApplication::setFont(QFont("DejaVu Sans"));
    // The pictures show the views as the programs show them: standard widgets in the kit's look.
    vaelApplyApplicationLook(app, VaelProductPalette::deepEmerald);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot("screenshot", "Save the pictures, the first to <file>, and exit.", "file");
    parser.addOption(screenshot);
    parser.process(app);
    if (!parser.isSet(screenshot)) parser.showHelp(2);

    const QFileInfo first(parser.value(screenshot));
    QDir().mkpath(first.absolutePath());
    // With out/feedback.png given, an empty name yields that file and "badge-tr" yields
    // out/feedback-badge-tr.png.
    const auto pathFor = [&](const QString& name) {
        return name.isEmpty() ? first.absoluteFilePath()
                              : first.absoluteDir().filePath(first.completeBaseName() + "-" + name + ".png");
    };

    // Declared before the logger and the windows, so the folder is removed only after they are
    // destroyed.
    QTemporaryDir scratch;
    writeReleaseLog(scratch.path());
    VaelBundle bundle;
    bundle.resourceFolder = scratch.path().toStdString();
    // The main bundle is shared by the whole process, so it is set before any view is built and
    // cleared again at the end.
    VaelBundle::setMain(bundle);
    const auto logger = sampleLogger(QDir(scratch.path()).filePath("logs"));
    AcceptingSite site;

    bool ok = true;
    for (VaelLanguage language : {VaelLanguage::en, VaelLanguage::tr}) {
        // English leaves the suffix empty, which sends the first log window to the exact file
        // asked for; Turkish goes to "logs-tr".
        const QString suffix = language == VaelLanguage::en ? QString() : QStringLiteral("tr");
        std::unique_ptr<QWidget> logs(window(new VaelVersionAndLogsView("VaelBackup", kVersion, logger,
                                                                        VaelProductPalette::deepEmerald, language, {},
                                                                        [] {}),
                                             760, 900));
        // The capture stands left of && so that it runs even when an earlier picture has failed.
        ok = capture(*logs, pathFor(suffix.isEmpty() ? QString() : "logs-" + suffix)) && ok;

        auto* badges = new VaelGroundBackground(VaelProductPalette::deepEmerald);
        auto* column = new QVBoxLayout(badges);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);
        column->addWidget(new VaelVersionBadgeButton("VaelBackup", kVersion, logger, VaelProductPalette::deepEmerald,
                                                     language, false, true),
                          0, Qt::AlignLeft);
        column->addWidget(new VaelVersionBadgeButton("VaelBackup", kVersion, logger, VaelProductPalette::deepEmerald,
                                                     language, true, false),
                          0, Qt::AlignLeft);
        column->addWidget(new VaelFeedbackButton("VaelBackup", kVersion, VaelFeedbackKind::feature, language,
                                                 VaelFeedbackButtonStyle::labeledPill, std::nullopt),
                          0, Qt::AlignLeft);
        std::unique_ptr<QWidget> badgeWindow(window(badges, 360, 150));
        ok = capture(*badgeWindow, pathFor("badge-" + (suffix.isEmpty() ? QStringLiteral("en") : suffix))) && ok;
    }

    for (VaelLanguage language : {VaelLanguage::en, VaelLanguage::tr, VaelLanguage::ar}) {
        VaelFeedbackSheet* sheet = writtenSheet(language, scratch.path(), std::nullopt);
        // An address without a full stop: the banner shows the service's complaint.
        child<QLineEdit>(sheet, "emailField")->setText(QStringLiteral("ada@example"));
        child<QAbstractButton>(sheet, "sendButton")->click();
        std::unique_ptr<QWidget> frame(window(sheet, 640, 1000));
        // Lets the submission end, so the picture shows its outcome and not the sending state.
        waitFor([&] { return !sheet->uiState().isSubmitting(); });
        ok = capture(*frame, pathFor(QStringLiteral("sheet-") + QString::fromStdString(std::string(code(language))))) && ok;
    }

    // This sheet is given the local server's address, where the ones above got none.
    VaelFeedbackSheet* accepted = writtenSheet(VaelLanguage::en, scratch.path(), site.address().toStdString());
    child<QAbstractButton>(accepted, "sendButton")->click();
    std::unique_ptr<QWidget> acceptedFrame(window(accepted, 640, 520));
    // Ends on a receipt or on an error message, so a refused note does not use up the full minute.
    // The server's answer is handled by the event processing inside this wait.
    if (!waitFor([&] { return accepted->uiState().receipt().has_value() || accepted->uiState().errorMessage(); })) ok = false;
    ok = capture(*acceptedFrame, pathFor("receipt")) && ok;

    // Every symbol of the kit, large and at the size the views use.
    const auto& symbols = allVaelSymbols();
    // Six symbols to a row, rounded up: 13 symbols need (13 + 5) / 6 = 3 rows, a picture of 720 by
    // 300.
    QImage sheetOfSymbols(6 * 120, int((symbols.size() + 5) / 6) * 100, QImage::Format_ARGB32);
    QPainter painter(&sheetOfSymbols);
    VaelGroundBackground::paint(painter, QRectF(sheetOfSymbols.rect()), VaelProductPalette::deepEmerald, Qt::LeftToRight);
    painter.setFont(QFont("DejaVu Sans", 7));
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // Symbol 8 falls in column 2 of row 1, at (240, 100); the row relies on the whole-number
        // division.
        const QPointF origin((i % 6) * 120.0, (i / 6) * 100.0);
        vaelPaintSymbol(painter, symbols[i], QRectF(origin + QPointF(30, 8), QSizeF(48, 48)), Qt::white);
        // The small symbol ends at 55, close to the large one's lower edge at 56, and both stay
        // clear of the name starting at 64.
        vaelPaintSymbol(painter, symbols[i], QRectF(origin + QPointF(84, 42), QSizeF(13, 13)), Qt::white);
        painter.setPen(Qt::white);
        // Names may hold no spaces, so they can break anywhere to stay within the 112 pixels of
        // the box.
        painter.drawText(QRectF(origin + QPointF(4, 64), QSizeF(112, 32)), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWrapAnywhere,
                         QString::fromUtf8(vaelSymbolName(symbols[i]).data(), qsizetype(vaelSymbolName(symbols[i]).size())));
    }
    painter.end();
    ok = sheetOfSymbols.save(pathFor("symbols"), "PNG") && ok;
    // Cleared while the scratch folder still exists, so the bundle does not go on pointing at a
    // removed folder.
    VaelBundle::setMain(std::nullopt);
    return ok ? 0 : 1;
}
