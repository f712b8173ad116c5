#pragma once
// Carries one command from a suite application to another. A headless command runs the
// target's command-line tool when there is one; otherwise, and for every other command, the
// envelope goes into the target's one-slot mailbox ("<lower-case raw value>-cmd.json" in the
// shared folder's "Commands") and a running target is woken by the notification
// "com.zantheron.suite.command.<lower-case raw value>"; a target that is not running may be
// opened, and reads its mailbox shortly after it starts listening. The mailbox holds the last
// envelope written; the sender learns nothing of what the target does with it.
//
// Receiving happens on the main executor of the bus's notification centre: each wake-up, and
// one catch-up 0.35 s after listening starts, takes the mailbox away, drops what is not for the
// receiver or dated more than 25 s from its clock either way, and hands the rest to the handler.
// The bus keeps no list of listeners; the caller keeps each token. Destroy a bus on that
// executor's thread; deliveries do nothing once it is gone.

#include "VaelKit/Suite/VaelDistributedNotificationCenter.hpp"
#include "VaelKit/Suite/VaelSuiteCommand.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vael {

class VaelSuiteCommandBus {
public:
    using CommandHandler = std::function<void(const VaelSuiteCommandEnvelope&)>;

    // The age bound of both reads of a listener, in seconds.
    static constexpr double listenerMaxAgeSeconds = 25;

    // Mailboxes in `baseDirectory` + "Commands", or without one in the suite's shared folder.
    // Creates no folder. A null `notifications` is the process's shared centre.
    explicit VaelSuiteCommandBus(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                 std::shared_ptr<VaelDistributedNotificationCenter> notifications = nullptr,
                                 const Clock& clock = Clock::system());

    // The process-wide bus, made on first use.
    static VaelSuiteCommandBus& shared();

    // "com.zantheron.suite.command." and the application's raw value in lower case.
    static std::string notificationName(VaelSuiteApp app);

    const std::filesystem::path& commandsDirectory() const { return commandsDirectory_; }

    // Writes the envelope into its target's mailbox, replacing what is there; posts nothing.
    bool enqueue(const VaelSuiteCommandEnvelope& envelope);
    // The waiting envelope when it is addressed to `app` and dated at most `maxAgeSeconds` from
    // `now` either way. Every mailbox that could be read is removed, used or not.
    std::optional<VaelSuiteCommandEnvelope> consumePendingCommand(VaelSuiteApp app, Date now, double maxAgeSeconds);
    // The same answer, leaving the mailbox as it is.
    std::optional<VaelSuiteCommandEnvelope> peekPendingCommand(VaelSuiteApp app, Date now, double maxAgeSeconds);

    // `handler` receives, on the main executor, every fresh command for `app` that arrives
    // while the token is kept, and one found 0.35 s after this call. Once the token is reset the
    // listener reads nothing more, that catch-up read included: what is waiting stays for the
    // next listener.
    [[nodiscard]] VaelDistributedObserverToken startListening(VaelSuiteApp app, CommandHandler handler);
    // `handler` runs on the main executor whenever a program says `app`'s data changed.
    [[nodiscard]] VaelDistributedObserverToken observeDataChanged(VaelSuiteApp app, std::function<void()> handler);

    // Sends one command and says what became of it. Blocks while a tool runs (up to the
    // time-out, longer for a backup), so call it off the main thread.
    VaelSuiteCommandResult execute(VaelSuiteCommandKind kind, VaelSuiteApp sourceApp, VaelSuiteApp targetApp,
                                   std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                   std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront,
                                   const std::vector<std::string>& extraCLISearchDirectories = {},
                                   double timeoutSeconds = 45);
    // Sends one command and returns at once: true when it went out. A tool run goes on in the
    // background, its result dropped.
    bool send(VaelSuiteCommandKind kind, VaelSuiteApp sourceApp, VaelSuiteApp targetApp,
              std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
              std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront);

private:
    std::filesystem::path mailbox(VaelSuiteApp app) const;
    std::optional<VaelSuiteCommandEnvelope> pendingCommand(VaelSuiteApp app, Date now, double maxAgeSeconds,
                                                           bool consume);
    VaelSuiteCommandEnvelope envelope(VaelSuiteCommandKind kind, VaelSuiteApp sourceApp, VaelSuiteApp targetApp,
                                      std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                      std::optional<std::string> payload) const;
    // Mailbox delivery of a command that shows something of the target: how it went out, or
    // nullopt when it did not.
    std::optional<VaelSuiteCommandTransport> deliverToInterface(const VaelSuiteCommandEnvelope& envelope,
                                                                bool launchIfNeeded, bool bringToFront);
    void wake(VaelSuiteApp app);
    void deliverPending(VaelSuiteApp app, const CommandHandler& handler);

    std::filesystem::path root_;
    std::filesystem::path commandsDirectory_;
    std::shared_ptr<VaelDistributedNotificationCenter> notifications_;
    const Clock& clock_;
    // Deliveries hold it weakly and do nothing once the bus is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vael
