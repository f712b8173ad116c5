#pragma once
// What an application tells the kit's start-up about itself: the moment launching finished and
// how it answers a request to reopen (a second launch of the same application).

namespace vael {

class VaelApplicationDelegate {
public:
    virtual ~VaelApplicationDelegate() = default;
    // Called once, from the event loop, when it has started.
    virtual void applicationDidFinishLaunching() {}
    // `hasVisibleWindows`: whether a main window is shown (minimised counts). The answer is
    // true when the application handled the request.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) {
        (void)hasVisibleWindows;
        return true;
    }
};

}  // namespace vael
