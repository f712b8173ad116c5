// The PIN throttle with PINs still being compared: a PIN refused only on the strength of those
// waits for them, and is refused after all only if they turn out wrong.
#include "VaelBeamCore/LAN/LANPinThrottle.hpp"
#include "VaelKit/Time/Clock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

using namespace vael;
using namespace std::chrono_literals;

TEST(LANPinThrottle, APINRefusedForOthersStillBeingComparedWaitsForThem) {
    using Outcome = LANPinThrottle::Outcome;
    struct Case {
        const char* what;
        std::vector<std::string> comparing;  // admitted at once, settled only after `next` asks
        std::string next;
        Outcome outcome;  // of every PIN in `comparing`
        std::optional<std::chrono::seconds> refusedFor;  // of `next`, after the wait
        std::function<void(LANPinThrottle&)> before = nullptr;
    };
    const std::vector<std::string> oneAddress(LANPinThrottle::freeFailures + 1, "10.0.0.2");
    std::vector<std::string> manyAddresses;
    for (int i = 0; i <= LANPinThrottle::freeWrongPINs; ++i) manyAddresses.push_back("10.0.1." + std::to_string(i));
    // The owner's device is paired, then guessing from elsewhere closes the gate for everyone else.
    const auto pairedThenGuessed = [](LANPinThrottle& throttle) {
        throttle.settle(throttle.admit("10.0.3.1"), Outcome::right);
        for (int i = 0; i <= LANPinThrottle::freeWrongPINs; ++i)
            throttle.settle(throttle.admit("10.0.4." + std::to_string(i)), Outcome::wrong);
    };
    const std::vector<Case> cases = {
        {"a new device's requests at once, right", oneAddress, "10.0.0.2", Outcome::right, std::nullopt},
        {"a guesser's requests at once, wrong", oneAddress, "10.0.0.2", Outcome::wrong, LANPinThrottle::firstLockout},
        {"many devices at once, right", manyAddresses, "10.0.2.1", Outcome::right, std::nullopt},
        {"many guessers at once, wrong", manyAddresses, "10.0.2.1", Outcome::wrong, LANPinThrottle::firstWait},
        {"a paired device, more requests at once than it may have compared", std::vector<std::string>(LANPinThrottle::pairedAtOnce, "10.0.3.1"), "10.0.3.1",
         Outcome::right, std::nullopt, pairedThenGuessed},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        LANPinThrottle throttle(clock);
        if (c.before) c.before(throttle);
        std::vector<LANPinThrottle::Admission> admitted;
        for (const auto& address : c.comparing) {
            admitted.push_back(throttle.admit(address));
            ASSERT_FALSE(admitted.back().refusedFor) << c.what;
        }
        auto next = std::async(std::launch::async, [&] { return throttle.admit(c.next); });
        EXPECT_EQ(next.wait_for(100ms), std::future_status::timeout) << c.what << ": answered before the others";
        for (auto& admission : admitted) throttle.settle(admission, c.outcome);
        auto answer = next.get();
        EXPECT_EQ(answer.refusedFor, c.refusedFor) << c.what;
        throttle.settle(answer, Outcome::right);
    }

    // With nothing being compared, a refusal is told at once.
    ManualClock clock;
    LANPinThrottle throttle(clock);
    for (int i = 0; i <= LANPinThrottle::freeFailures; ++i)
        throttle.settle(throttle.admit("10.0.0.9"), Outcome::wrong);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(throttle.admit("10.0.0.9").refusedFor, LANPinThrottle::firstLockout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, LANPinThrottle::settlingWait);
}
