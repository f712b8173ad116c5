#include "VaelKitHotkeys/VaelHotkeySystem.hpp"

#include "PlatformX11/X11KeyGrabber.hpp"

#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

namespace vael {

namespace {

// The descriptors' virtual key codes (ANSI layout, 11 is B) and the X keysym of the same key. A
// descriptor thus names what its key types on that layout; under any other layout the grab sits on
// the key that types the same, and moves when the layout changes.
const std::map<std::uint32_t, std::uint32_t>& keysymOfKeyCode() {
    static const std::map<std::uint32_t, std::uint32_t> table = {
        {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},      {4, 'h'},      {5, 'g'},   {6, 'z'},
        {7, 'x'},      {8, 'c'},      {9, 'v'},      {11, 'b'},     {12, 'q'},     {13, 'w'},  {14, 'e'},
        {15, 'r'},     {16, 'y'},     {17, 't'},     {18, '1'},     {19, '2'},     {20, '3'},  {21, '4'},
        {22, '6'},     {23, '5'},     {24, '='},     {25, '9'},     {26, '7'},     {27, '-'},  {28, '8'},
        {29, '0'},     {30, ']'},     {31, 'o'},     {32, 'u'},     {33, '['},     {34, 'i'},  {35, 'p'},
        {37, 'l'},     {38, 'j'},     {39, '\''},    {40, 'k'},     {41, ';'},     {42, '\\'}, {43, ','},
        {44, '/'},     {45, 'n'},     {46, 'm'},     {47, '.'},     {49, ' '},     {50, '`'},  {36, 0xff0d},  // Return
        {48, 0xff09},                                                                                         // Tab
        {51, 0xff08},                                                               // Delete (BackSpace)
        {53, 0xff1b},                                                               // Escape
        {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0},  {118, 0xffc1}, {96, 0xffc2},   // F1-F5
        {97, 0xffc3},  {98, 0xffc4},  {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7},  // F6-F10
        {103, 0xffc8}, {111, 0xffc9}, {105, 0xffca}, {107, 0xffcb}, {113, 0xffcc},  // F11-F15
        {114, 0xff63},                                                              // Help (Insert)
        {115, 0xff50},                                                              // Home
        {116, 0xff55},                                                              // Page Up
        {117, 0xffff},                                                              // Forward Delete
        {119, 0xff57},                                                              // End
        {121, 0xff56},                                                              // Page Down
        {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52},                 // arrows
    };
    return table;
}

constexpr std::uint32_t carbonCommand = 256, carbonShift = 512, carbonOption = 2048, carbonControl = 4096;

// Carbon modifier mask to X modifiers; nothing for a mask with bits X cannot grab.
std::optional<std::uint16_t> x11Modifiers(std::uint32_t carbon) {
    if (carbon & ~(carbonCommand | carbonShift | carbonOption | carbonControl)) return std::nullopt;
    std::uint16_t mods = 0;
    if (carbon & carbonCommand) mods |= platform::x11Mod4;
    if (carbon & carbonShift) mods |= platform::x11Shift;
    if (carbon & carbonOption) mods |= platform::x11Mod1;
    if (carbon & carbonControl) mods |= platform::x11Control;
    return mods;
}

class X11HotkeySystem final : public VaelHotkeySystem {
public:
    explicit X11HotkeySystem(std::unique_ptr<platform::X11KeyGrabber> grabber) : grabber_(std::move(grabber)) {
        grabber_->setPressHandler([this](std::uint64_t token) {
            auto it = ids_.find(token);
            if (handler_ && it != ids_.end()) handler_(it->second);
        });
    }
    void installHandler(PressHandler handler) override { handler_ = std::move(handler); }
    void removeHandler() override { handler_ = nullptr; }
    std::optional<Reference> registerHotkey(std::uint32_t keyCode, std::uint32_t carbonModifiers,
                                            VaelHotkeyID id) override {
        const auto keysym = keysymOfKeyCode().find(keyCode);
        const auto mods = x11Modifiers(carbonModifiers);
        if (keysym == keysymOfKeyCode().end() || !mods) return std::nullopt;
        auto token = grabber_->grab(keysym->second, *mods);
        if (token) ids_[*token] = id;
        return token;
    }
    void unregisterHotkey(Reference reference) override {
        grabber_->ungrab(reference);
        ids_.erase(reference);
    }
    int fileDescriptor() const override { return grabber_->fileDescriptor(); }
    void dispatchEvents() override { grabber_->dispatchEvents(); }

private:
    std::unique_ptr<platform::X11KeyGrabber> grabber_;
    std::map<Reference, VaelHotkeyID> ids_;
    PressHandler handler_;
};

// Without a window system every registration is refused.
class NoHotkeySystem final : public VaelHotkeySystem {
public:
    void installHandler(PressHandler) override {}
    void removeHandler() override {}
    std::optional<Reference> registerHotkey(std::uint32_t, std::uint32_t, VaelHotkeyID) override {
        return std::nullopt;
    }
    void unregisterHotkey(Reference) override {}
};

bool isWaylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

}  // namespace

std::unique_ptr<VaelHotkeySystem> makeDefaultHotkeySystem() {
    // A Wayland session's X server (Xwayland) sees keys only while one of its windows has the
    // focus, so a grab there would not be global.
    if (isWaylandSession()) return std::make_unique<NoHotkeySystem>();
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return std::make_unique<NoHotkeySystem>();
    auto grabber = platform::X11KeyGrabber::connect();
    if (!grabber) return std::make_unique<NoHotkeySystem>();
    return std::make_unique<X11HotkeySystem>(std::move(grabber));
}

}  // namespace vael
