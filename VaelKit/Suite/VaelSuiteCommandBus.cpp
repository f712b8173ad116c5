/*
 * Sends commands between the suite's applications through one JSON file per target and a
 * notification that tells the target to read it. execute and send split by kind: headless kinds
 * try the command-line tool first and use the mailbox only when no tool can be called and the
 * target is running, while the others go through deliverToInterface, which may open the
 * application. On the receiving side startListening reads the mailbox at each wake-up and once
 * shortly after registration. The file must be written before the wake-up, because the
 * notification carries no command.
 */
#include "VaelKit/Suite/VaelSuiteCommandBus.hpp"

#include "VaelKit/Core/AsciiText.hpp"
#include "VaelKit/Core/Json.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Suite/VaelSuiteCLIBridge.hpp"
#include "VaelKit/Suite/Telemetry/VaelTelemetryFreshness.hpp"
#include "VaelKit/Suite/VaelSuiteSharedFolder.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace vael {
namespace {

constexpr auto catchUpDelay = std::chrono::milliseconds(350);
// send takes no time-out from its caller, so its background run uses this one; runCLI still raises
// it for backups.
constexpr double backgroundRunTimeoutSeconds = 45;

std::string lowerRaw(VaelSuiteApp app) { return text::asciiLowercased(rawValue(app)); }

}  // namespace

// commandsDirectory_ is built from root_, so root_ has to stay declared before it in the class:
// members are initialised in declaration order, not in the order written here. A null centre means
// the shared one.
VaelSuiteCommandBus::VaelSuiteCommandBus(std::optional<std::filesystem::path> baseDirectory,
                                         std::shared_ptr<VaelDistributedNotificationCenter> notifications,
                                         const Clock& clock)
    : root_(baseDirectory ? *baseDirectory : VaelSuiteSharedFolder::defaultRoot()),
      commandsDirectory_(root_ / "Commands"),
      notifications_(notifications ? std::move(notifications) : VaelDistributedNotificationCenter::shared()),
      clock_(clock) {}

// Built with the default arguments on the first call; the language makes that initialisation
// thread-safe.
VaelSuiteCommandBus& VaelSuiteCommandBus::shared() {
    static VaelSuiteCommandBus bus;
    return bus;
}

std::string VaelSuiteCommandBus::notificationName(VaelSuiteApp app) {
    return "com.zantheron.suite.command." + lowerRaw(app);
}

// decode reads the whole file as one envelope, so a mailbox is a single place and not a queue.
std::filesystem::path VaelSuiteCommandBus::mailbox(VaelSuiteApp app) const {
    return commandsDirectory_ / (lowerRaw(app) + "-cmd.json");
}

// ---- mailboxes ----

bool VaelSuiteCommandBus::enqueue(const VaelSuiteCommandEnvelope& envelope) {
    if (!VaelSuiteSharedFolder::prepareFolder(root_, commandsDirectory_)) return false;
    const auto data = envelope.encode();
    // A command that cannot be encoded fails here before its mailbox is touched.
    return data && VaelSuiteSharedFolder::writeFile(mailbox(envelope.targetApp), *data);
}

// Serves both the consuming and the peeking read. A missing file, malformed JSON, another target
// and a timestamp outside the window look alike to the caller: each gives nullopt.
std::optional<VaelSuiteCommandEnvelope> VaelSuiteCommandBus::pendingCommand(VaelSuiteApp app, Date now,
                                                                            double maxAgeSeconds, bool consume) {
    if (!VaelSuiteSharedFolder::isTrustedFolder(root_) || !VaelSuiteSharedFolder::isTrustedFolder(commandsDirectory_))
        return std::nullopt;
    // With consume the file is taken before its content is checked, and nothing is put back when a
    // later check fails.
    const auto data =
        consume ? VaelSuiteSharedFolder::takeFile(mailbox(app)) : VaelSuiteSharedFolder::readFile(mailbox(app));
    if (!data) return std::nullopt;
    VaelSuiteCommandEnvelope envelope;
    try {
        envelope = VaelSuiteCommandEnvelope::decode(*data);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
    // The file name already depends on app, yet the content must name the same target, or a
    // misplaced envelope would be handled by the wrong application.
    if (envelope.targetApp != app) return std::nullopt;
    if (!VaelTelemetryFreshness::isWithinWindow(envelope.timestamp, now, maxAgeSeconds)) return std::nullopt;
    return envelope;
}

std::optional<VaelSuiteCommandEnvelope> VaelSuiteCommandBus::consumePendingCommand(VaelSuiteApp app, Date now,
                                                                                   double maxAgeSeconds) {
    return pendingCommand(app, now, maxAgeSeconds, true);
}

std::optional<VaelSuiteCommandEnvelope> VaelSuiteCommandBus::peekPendingCommand(VaelSuiteApp app, Date now,
                                                                                double maxAgeSeconds) {
    return pendingCommand(app, now, maxAgeSeconds, false);
}

// ---- receiving ----

void VaelSuiteCommandBus::deliverPending(VaelSuiteApp app, const CommandHandler& handler) {
    // Wake-up and catch-up both end here; when the mailbox holds nothing acceptable the handler is
    // not called.
    if (auto envelope = consumePendingCommand(app, clock_.now(), listenerMaxAgeSeconds)) handler(*envelope);
}

VaelDistributedObserverToken VaelSuiteCommandBus::startListening(VaelSuiteApp app, CommandHandler handler) {
    // A callback may still run after the bus is gone. deliver tests this weak pointer before it
    // touches the captured this, and does nothing once alive_ has expired.
    const std::weak_ptr<bool> alive = alive_;
    // deliver is copied into two closures; through the shared pointer both call the same handler
    // object, so state inside the handler is common to them.
    auto shared = std::make_shared<CommandHandler>(std::move(handler));
    auto deliver = [this, alive, app, shared] {
        if (!alive.expired()) deliverPending(app, *shared);
    };
    // The notification's content is ignored; it says only that the mailbox should be read.
    auto token = notifications_->addObserver(notificationName(app), [deliver](const auto&) { deliver(); });
    // Picks up a command written before this program ran or listened. A listener stopped before
    // then leaves the mailbox unread: a command written meanwhile belongs to the next listener,
    // whose own catch-up read or wake-up finds it.
    notifications_->executor()->postAfter(catchUpDelay, [deliver, kept = token.kept()] {
        if (*kept) deliver();
    });
    return token;
}

VaelDistributedObserverToken VaelSuiteCommandBus::observeDataChanged(VaelSuiteApp app, std::function<void()> handler) {
    // This name differs from the command notification's, so a data change does not cause a mailbox
    // read.
    return notifications_->addObserver(VaelSuiteCLIBridge::dataChangedNotificationName(app),
                                       [handler = std::move(handler)](const auto&) { handler(); });
}

// ---- sending ----

namespace {

// How an attempt ended; result below gives each case its exit code, transport and texts.
enum class Outcome { invalidPID, sentSilently, enqueueFailed, noToolNotRunning, dispatched, unavailable };

// The bus's own outcomes carry no tool output.
VaelSuiteCommandResult busResult(bool succeeded, std::int32_t exitCode, std::string diagnostic,
                                 VaelSuiteCommandTransport transport, std::string summary) {
    return {succeeded, exitCode, {}, std::move(diagnostic), std::move(transport), std::move(summary)};
}

// dispatchedBy is read for dispatched alone, since that outcome can come from a running target's
// mailbox or from an opened application. The other cases fix their own transport.
VaelSuiteCommandResult result(Outcome outcome, VaelSuiteCommandKind kind, VaelSuiteApp app,
                              VaelSuiteCommandTransport dispatchedBy = VaelSuiteCommandTransport::unavailable()) {
    const std::string a(rawValue(app));
    const std::string k(rawValue(kind));
    using T = VaelSuiteCommandTransport;
    switch (outcome) {
        case Outcome::invalidPID:
            return busResult(false, 2, "Invalid target PID.", T::unavailable(),
                             vaelText("Invalid target process ID.", "Geçersiz hedef süreç kimliği."));
        case Outcome::sentSilently:
            return busResult(true, 0, {}, T::liveDaemonSilentIPC(),
                             vaelText("Sent " + k + " silently to running " + a + ".",
                                      a + " arka plan işlemine sessizce iletildi."));
        case Outcome::enqueueFailed:
            return busResult(
                false, 1, "Failed to enqueue silent IPC command.", T::liveDaemonSilentIPC(),
                vaelText("Failed to send command to " + a + ".", a + " uygulamasına komut gönderilemedi."));
        case Outcome::noToolNotRunning:
            return busResult(false, 127, a + " CLI is unavailable and " + a + " is not running.", T::unavailable(),
                             vaelText(a + " CLI not found and app is not running in background.",
                                      a + " CLI bulunamadı ve arka planda çalışmıyor."));
        case Outcome::dispatched:
            return busResult(true, 0, {}, std::move(dispatchedBy),
                             vaelText("Dispatched " + k + " to " + a + ".", a + " uygulamasına iletildi."));
        case Outcome::unavailable:
            return busResult(false, 1, a + " is not installed or unavailable.", T::unavailable(),
                             vaelText(a + " is not installed.", a + " kurulu değil."));
    }
    return {};
}

// An absent PID passes because the field is optional: nullopt and 812 give false, while 1, 0 and
// -5 give true.
bool isInvalidPID(const std::optional<std::int32_t>& pid) { return pid && *pid <= 1; }

}  // namespace

VaelSuiteCommandEnvelope VaelSuiteCommandBus::envelope(VaelSuiteCommandKind kind, VaelSuiteApp sourceApp,
                                                       VaelSuiteApp targetApp, std::optional<std::int32_t> targetPID,
                                                       std::optional<std::string> targetName,
                                                       std::optional<std::string> payload) const {
    // Each envelope gets a new id. The time is taken in whole seconds because the JSON form keeps
    // no fraction.
    return {Uuid::random(), clock_.nowSeconds(),   sourceApp,         targetApp, kind,
            targetPID,      std::move(targetName), std::move(payload)};
}

// Call this only after enqueue has succeeded; a listener woken earlier could find the mailbox
// still empty.
void VaelSuiteCommandBus::wake(VaelSuiteApp app) { notifications_->post(notificationName(app)); }

// Delivers a kind that is not headless. A nullopt means it was not delivered, which execute
// reports as unavailable and send as false.
std::optional<VaelSuiteCommandTransport> VaelSuiteCommandBus::deliverToInterface(const VaelSuiteCommandEnvelope& e,
                                                                                 bool launchIfNeeded,
                                                                                 bool bringToFront) {
    // Coming to the front takes both a kind that opens an interface and a caller that asks for it.
    const bool activate = executionStyle(e.kind) == VaelSuiteCommandExecutionStyle::openUI && bringToFront;
    if (isRunning(e.targetApp)) {
        if (!enqueue(e)) return std::nullopt;
        wake(e.targetApp);
        // Follows the write and the wake-up; the transport reported stays liveDaemonSilentIPC even
        // when this runs.
        if (activate) launch(e.targetApp);
        return VaelSuiteCommandTransport::liveDaemonSilentIPC();
    }
    // The target reads the command through its catch-up read once it listens: no wake-up.
    if (launchIfNeeded && isInstalled(e.targetApp) && enqueue(e)) {
        if (!installedURL(e.targetApp)) return std::nullopt;
        openInstalled(e.targetApp, activate);
        return VaelSuiteCommandTransport::guiLaunch();
    }
    return std::nullopt;
}

VaelSuiteCommandResult VaelSuiteCommandBus::execute(
    VaelSuiteCommandKind kind, VaelSuiteApp sourceApp, VaelSuiteApp targetApp, std::optional<std::int32_t> targetPID,
    std::optional<std::string> targetName, std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront,
    const std::vector<std::string>& extraCLISearchDirectories, double timeoutSeconds) {
    // Tested before anything else, so a bad PID starts no tool, writes no mailbox and wakes
    // nobody.
    if (isInvalidPID(targetPID)) return result(Outcome::invalidPID, kind, targetApp);
    const auto e = envelope(kind, sourceApp, targetApp, targetPID, std::move(targetName), std::move(payload));
    if (isHeadlessFeature(kind)) {
        // A tool that ran and failed is reported as it is. Trying the mailbox after it could carry
        // the command out twice.
        if (auto ran = VaelSuiteCLIBridge::runCLI(e, extraCLISearchDirectories, timeoutSeconds)) return *ran;
        // Headless kinds do not open the application, so launchIfNeeded and bringToFront have no
        // effect on this branch.
        if (!isRunning(targetApp)) return result(Outcome::noToolNotRunning, kind, targetApp);
        if (!enqueue(e)) return result(Outcome::enqueueFailed, kind, targetApp);
        wake(targetApp);
        return result(Outcome::sentSilently, kind, targetApp);
    }
    if (auto transport = deliverToInterface(e, launchIfNeeded, bringToFront))
        return result(Outcome::dispatched, kind, targetApp, std::move(*transport));
    return result(Outcome::unavailable, kind, targetApp);
}

bool VaelSuiteCommandBus::send(VaelSuiteCommandKind kind, VaelSuiteApp sourceApp, VaelSuiteApp targetApp,
                               std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                               std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront) {
    if (isInvalidPID(targetPID)) return false;
    // Not const, unlike in execute, so that the background thread can take it over by move.
    auto e = envelope(kind, sourceApp, targetApp, targetPID, std::move(targetName), std::move(payload));
    if (!isHeadlessFeature(kind)) return deliverToInterface(e, launchIfNeeded, bringToFront).has_value();
    // Both conditions are settled here because the detached thread cannot report back: true means
    // the run was started, not that it succeeded.
    if (VaelSuiteCLIBridge::invocation(e) && cliExecutableURL(targetApp)) {
        // The closure owns the envelope and does not capture this, so the thread may outlive both
        // this call and the bus. The tool's result is dropped.
        std::thread([e = std::move(e)] { VaelSuiteCLIBridge::runCLI(e, {}, backgroundRunTimeoutSeconds); }).detach();
        return true;
    }
    // The running test comes first, so a target that is not running gets nothing written to its
    // mailbox.
    if (!isRunning(targetApp) || !enqueue(e)) return false;
    wake(targetApp);
    return true;
}

}  // namespace vael
