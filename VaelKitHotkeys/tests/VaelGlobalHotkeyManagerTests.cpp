/*
 * Checks how the hotkey manager numbers registrations, queues presses and cleans up, and how a
 * descriptor turns into JSON and back, with no window system involved. The manager owns the fake
 * system, while the fake writes into a record that the test owns, so a test can refuse key codes
 * beforehand and inspect calls afterwards. A press goes straight into the handler that the manager
 * installed, which answers at once; the action runs only when the test then calls
 * `runPendingActions()`.
 */
#include "VaelKitHotkeys/VaelGlobalHotkeyManager.hpp"

#include "VaelKit/Core/Json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

namespace vael {
namespace {

// Records what the manager asks of the system and delivers presses as the system would.

class FakeHotkeySystem final : public VaelHotkeySystem {
public:
    // The fake holds only a reference to this record, so the record must outlive the manager that
    // owns the fake.
    struct Shared {
        PressHandler handler;
        std::set<std::uint32_t> refusedKeyCodes;
        std::map<Reference, VaelHotkeyID> live;
        std::vector<Reference> unregistered;
        // Starting at 100 keeps references apart from the small identifiers, so passing one in
        // place of the other would leave entries in `live`.
        Reference nextReference = 100;
        bool handlerRemoved = false;
    };
    explicit FakeHotkeySystem(Shared& shared) : s_(shared) {}
    void installHandler(PressHandler handler) override { s_.handler = std::move(handler); }
    void removeHandler() override {
        s_.handlerRemoved = true;
        s_.handler = nullptr;
    }
    // A refusal changes nothing in the record, and the modifiers play no part in it.
    std::optional<Reference> registerHotkey(std::uint32_t keyCode, std::uint32_t, VaelHotkeyID id) override {
        if (s_.refusedKeyCodes.contains(keyCode)) return std::nullopt;
        s_.live[s_.nextReference] = id;
        return s_.nextReference++;
    }
    // Logs each call, even for a reference that is no longer live, so a double release shows up in
    // the count.
    void unregisterHotkey(Reference reference) override {
        s_.unregistered.push_back(reference);
        s_.live.erase(reference);
    }

private:
    Shared& s_;
};

using PressHandler = VaelHotkeySystem::PressHandler;

class HotkeyManagerTest : public ::testing::Test {
protected:
    // Declared before `manager`, hence destroyed after it: the manager's destructor still reaches
    // this record through the fake.
    FakeHotkeySystem::Shared system;
    std::unique_ptr<VaelGlobalHotkeyManager> manager =
        std::make_unique<VaelGlobalHotkeyManager>(std::make_unique<FakeHotkeySystem>(system));
    std::vector<std::uint32_t> ran;

    VaelGlobalHotkeyManager::Action recordRun(std::uint32_t tag) {
        return [this, tag] { ran.push_back(tag); };
    }
    // Takes the signature separately so that a test can pair a valid identifier with a foreign
    // signature.
    int press(std::uint32_t id, std::uint32_t signature = vaelHotkeySignature) {
        return system.handler(VaelHotkeyID{signature, id});
    }
};

// Key code 12 is refused, yet its call spends number 2, so the third call gets 3. The mask 6656 is
// 4096 + 2048 + 512.
TEST_F(HotkeyManagerTest, NumbersRegistrationsInOrderAndSpendsRefusedNumbers) {
    system.refusedKeyCodes = {12};
    EXPECT_EQ(manager->registerHotkey({11, 6656}, recordRun(1)), 1u);
    EXPECT_EQ(manager->registerHotkey({12, 6656}, recordRun(2)), std::nullopt);
    EXPECT_EQ(manager->registerHotkey({13, 6656}, recordRun(3)), 3u);
    // Every registration carries the signature with its own number.
    std::set<std::uint32_t> ids;
    for (const auto& [ref, id] : system.live) {
        EXPECT_EQ(id.signature, 0x5641454Cu);  // "VAEL"
        ids.insert(id.id);
    }
    EXPECT_EQ(ids, (std::set<std::uint32_t>{1, 3}));

    manager->unregisterAll();
    EXPECT_TRUE(system.live.empty());
    EXPECT_EQ(manager->registerHotkey({11, 6656}, recordRun(4)), 4u);  // numbering continues
}

TEST_F(HotkeyManagerTest, PressRunsTheActionOnlyOnTheMainLoopTurn) {
    const auto id = *manager->registerHotkey({11, 6656}, recordRun(7));
    EXPECT_EQ(press(id), vaelHotkeyHandled);
    EXPECT_TRUE(ran.empty());  // answered at once, the action waits for the loop
    manager->runPendingActions();
    EXPECT_EQ(ran, std::vector<std::uint32_t>{7});
    manager->runPendingActions();
    EXPECT_EQ(ran, std::vector<std::uint32_t>{7});  // once per press
}

TEST_F(HotkeyManagerTest, ForeignOrUnreadablePressesAreNotHandled) {
    const auto id = *manager->registerHotkey({11, 6656}, recordRun(1));
    // The identifier is a registered one, so the signature alone decides the answer.
    EXPECT_EQ(press(id, 0x41424344), vaelHotkeyNotHandled);
    EXPECT_EQ(system.handler(std::nullopt), vaelHotkeyNotHandled);
    manager->runPendingActions();
    EXPECT_TRUE(ran.empty());
}

TEST_F(HotkeyManagerTest, UnregisteringBeforeTheActionsTurnRunsNothing) {
    const auto first = *manager->registerHotkey({11, 6656}, recordRun(1));
    const auto second = *manager->registerHotkey({12, 6656}, recordRun(2));
    // Both presses are queued before the first hot key goes, so the queue still names an
    // identifier without an action.
    press(first);
    press(second);
    manager->unregister(first);
    manager->runPendingActions();
    EXPECT_EQ(ran, std::vector<std::uint32_t>{2});

    press(second);
    manager->unregisterAll();
    manager->runPendingActions();
    EXPECT_EQ(ran, std::vector<std::uint32_t>{2});
}

TEST_F(HotkeyManagerTest, UnregisterOfUnknownOrRemovedNumbersChangesNothing) {
    const auto id = *manager->registerHotkey({11, 6656}, recordRun(1));
    // Neither number was issued: numbering starts at 1 and only one registration was made.
    manager->unregister(99);
    manager->unregister(0);
    EXPECT_TRUE(system.unregistered.empty());
    manager->unregister(id);
    manager->unregister(id);
    // The second call for the same identifier must not reach the system again.
    EXPECT_EQ(system.unregistered.size(), 1u);
    EXPECT_EQ(manager->registerHotkey({11, 6656}, recordRun(2)), 2u);
}

TEST_F(HotkeyManagerTest, AnActionMayUnregisterItself) {
    // Declared ahead of the registration because the action captures it by reference and reads it
    // only when it runs, after the assignment.
    std::uint32_t id = 0;
    id = *manager->registerHotkey({11, 6656}, [&] {
        manager->unregister(id);
        ran.push_back(1);
    });
    // Two presses are queued, but the first run removes the action, so the second finds none. The
    // action still uses its captures after unregistering itself, so the manager must keep the
    // callable alive until it returns.
    press(id);
    press(id);
    manager->runPendingActions();
    EXPECT_EQ(ran, std::vector<std::uint32_t>{1});
}

TEST(HotkeyManager, ExhaustedIdentifiersNeverWrapAround) {
    FakeHotkeySystem::Shared system;
    // Starting at 4294967294 leaves two identifiers, that one and 4294967295. The fake refuses no
    // key code here, so the later refusals come from the manager.
    VaelGlobalHotkeyManager manager(std::make_unique<FakeHotkeySystem>(system),
                                    std::numeric_limits<std::uint32_t>::max() - 1);
    EXPECT_EQ(manager.registerHotkey({11, 6656}, [] {}), std::numeric_limits<std::uint32_t>::max() - 1);
    EXPECT_EQ(manager.registerHotkey({12, 6656}, [] {}), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(manager.registerHotkey({13, 6656}, [] {}), std::nullopt);
    EXPECT_EQ(manager.registerHotkey({14, 6656}, [] {}), std::nullopt);
    EXPECT_EQ(system.live.size(), 2u);  // the system was not asked once the numbers ran out
}

TEST(HotkeyManager, ReleasingUnregistersEverythingAndRemovesTheHandler) {
    FakeHotkeySystem::Shared system;
    {
        // The inner scope ends the manager's life before the checks, while the record lives on.
        VaelGlobalHotkeyManager manager(std::make_unique<FakeHotkeySystem>(system));
        manager.registerHotkey({11, 6656}, [] {});
        manager.registerHotkey({12, VaelHotkeyDescriptor::cmdShiftFlag}, [] {});
    }
    EXPECT_TRUE(system.live.empty());
    EXPECT_TRUE(system.handlerRemoved);
}

TEST(HotkeyDescriptor, JsonFormRequiresBothKeys) {
    const VaelHotkeyDescriptor d{11, 6656};
    // The text is compared exactly, so the key order matters: `carbonModifiers` comes first
    // although `keyCode` is the first member.
    EXPECT_EQ(d.encode(), R"({"carbonModifiers":6656,"keyCode":11})");
    EXPECT_EQ(VaelHotkeyDescriptor::decode(d.encode()), d);
    // In turn: a key missing, the other missing, a string for a number, a negative, 2^32 as the
    // first value past 32 bits, and an array instead of an object.
    for (const char* bad :
         {R"({"keyCode":11})", R"({"carbonModifiers":6656})", R"({"keyCode":"11","carbonModifiers":1})",
          R"({"keyCode":-1,"carbonModifiers":1})", R"({"keyCode":4294967296,"carbonModifiers":1})", "[]"}) {
        EXPECT_THROW(VaelHotkeyDescriptor::decode(bad), JsonDecodeError) << bad;
    }
    // Command with shift is 256 + 512, command with option 256 + 2048.
    EXPECT_EQ(VaelHotkeyDescriptor::cmdShiftFlag, 768u);
    EXPECT_EQ(VaelHotkeyDescriptor::cmdOptionFlag, 2304u);
}

}  // namespace
}  // namespace vael
