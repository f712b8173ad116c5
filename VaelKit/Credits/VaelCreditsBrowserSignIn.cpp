// The browser sign-in: the portal's connect page with a proof key and a loopback address, the
// wait for the browser to come back, the code exchange and the page the browser is left with.

#include "Platform/Desktop.hpp"
#include "VaelKit/Credits/VaelCreditsAccountManager.hpp"
#include "VaelKit/Credits/VaelCreditsAccountStore.hpp"
#include "VaelKit/Credits/VaelLoopbackHTTP.hpp"
#include "VaelKit/Credits/VaelPKCECrypto.hpp"
#include "VaelKit/Localization/VaelText.hpp"
#include "VaelKit/Net/ServiceAddress.hpp"

#include <future>

namespace vael {

namespace {

std::string connectURL(std::string_view portalBase,
                       const std::vector<std::pair<std::string_view, std::string>>& items) {
    std::string address = strippedOfSlashes(portalBase) + "/baglan";
    char separator = '?';
    for (const auto& [name, value] : items) {
        address += separator;
        address += std::string(name) + "=" + percentEncodedQueryValue(value);
        separator = '&';
    }
    return address;
}

void writeResultPage(int fd, bool connected, VaelLanguage language) {
    const auto localized = [language](std::string_view en, std::string_view tr) { return vaelText(en, tr, language); };
    if (connected) {
        VaelLoopbackHTTP::writeHTMLPage(
            fd, 200, "OK", localized("✓ Zantheron Account Connected", "✓ Zantheron Hesabı Bağlandı"),
            localized("Your shared credits are ready across all Zantheron apps. You can close this browser tab.",
                      "Ortak kredileriniz tüm Zantheron uygulamalarında kullanıma hazır. Bu tarayıcı sekmesini "
                      "kapatabilirsiniz."),
            "#3ee6a8");
    } else {
        VaelLoopbackHTTP::writeHTMLPage(
            fd, 400, "Bad Request",
            localized("Connection code expired or invalid", "Bağlantı kodu geçersiz veya süresi doldu"),
            localized("Please return to your Zantheron app and click Connect again.",
                      "Lütfen Zantheron uygulamanıza dönüp yeniden Bağlan düğmesine tıklayın."),
            "#ff647c");
    }
}

// Refreshes the shared store on its thread and waits for the refresh to finish.
void refreshSharedStore() {
    auto store = VaelCreditsAccountStore::shared();
    std::promise<void> refreshed;
    store->executor()->post([store, &refreshed] { store->refresh([&refreshed] { refreshed.set_value(); }); });
    refreshed.get_future().wait();
}

}  // namespace

std::string VaelCreditsAccountManager::startOneClickSignIn(
    std::string_view portalBase, double timeoutSeconds, bool openBrowser, bool syncSharedStore,
    std::function<void(const std::string& connectURL)> onConnectURLReady, std::stop_token stop) {
    const std::string verifier = VaelPKCECrypto::randomBase64URL(32);
    const std::string state = VaelPKCECrypto::randomBase64URL(16);
    // Both are released when this returns, on every path: the socket here, the pipe by the signal.
    const VaelLoopbackHTTP::Listener listener = VaelLoopbackHTTP::bindEphemeralLoopback();
    VaelLoopbackCancelSignal cancelSignal;

    const std::string address =
        connectURL(portalBase, {
                                   {"redirect_uri", "http://127.0.0.1:" + std::to_string(listener.port)},
                                   {"code_challenge", VaelPKCECrypto::sha256Base64URL(verifier)},
                                   {"code_challenge_method", "S256"},
                                   {"state", state},
                                   {"client", currentAppHeader()},
                               });
    // The portal address may come from the gateway: only a web page is handed to the browser.
    if (!isSecureOrLoopbackURL(address)) throw VaelCreditsError::invalidGatewayURL();
    if (onConnectURLReady) onConnectURLReady(address);
    if (openBrowser) platform::openWithDesktop(address);

    VaelLoopbackCallbackHit hit =
        VaelLoopbackHTTP::awaitCallback(listener.fd.get(), state, timeoutSeconds, cancelSignal, stop);
    const VaelLanguage language = currentLanguage();
    std::string token;
    try {
        token = redeemConnectCode(hit.code, verifier, stop);
    } catch (...) {
        writeResultPage(hit.clientFD.get(), false, language);
        throw;
    }
    writeResultPage(hit.clientFD.get(), true, language);
    if (syncSharedStore) refreshSharedStore();
    return token;
}

}  // namespace vael
