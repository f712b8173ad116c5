/*
 * Checks the LAN helpers that clean incoming file and sender names, choose a save path, order the
 * machine's IPv4 addresses and draw QR codes. Name cleaning runs over tables of raw and expected
 * strings. Save paths are tested against real files in a temporary directory, because the result
 * depends on what already exists there. Address selection is fed made-up interface lists through
 * an injected lister, so the outcome does not hang on the host's network, apart from one closing
 * call without a lister. The QR test reads sizes from the PNG bytes and has an external scanner
 * decode the picture.
 */
#include "VaelBeamCore/LAN/LANNetworkHelpers.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"
#include "testsupport/TestSupport.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>

using namespace vael;
namespace fs = std::filesystem;
namespace Helpers = LANNetworkHelpers;

namespace {

Helpers::InterfaceAddress ipv4(const std::string& name, const std::string& dotted, unsigned flags = IFF_UP) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, dotted.c_str(), &address.sin_addr);
    // The entry carries the whole socket address as raw bytes, so the family field travels with it
    // and tells IPv4 from IPv6.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    return {name, flags, Bytes(bytes, bytes + sizeof address)};
}

Helpers::InterfaceAddress ipv6(const std::string& name, const std::string& text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text.c_str(), &address.sin6_addr);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
    return {name, IFF_UP, Bytes(bytes, bytes + sizeof address)};
}

// The lambda holds its own copy of the entries, so the lister stays valid after the argument is
// gone. An absent list and an empty one are separate inputs.
Helpers::InterfaceLister listing(std::optional<std::vector<Helpers::InterfaceAddress>> entries) {
    return [entries] { return entries; };
}

}  // namespace

TEST(LANNetworkHelpers, SanitizerKeepsOneSafeComponent) {
    // Dots are replaced in pairs from the left, so "a...b" gives "a_.b". A name with nothing left
    // after trimming gets the fallback, but a lone "/" becomes "_". The tab and newline around "
    // name " turn into underscores, which keeps the inner spaces from being trimmed. The NUL case
    // passes its length, 8, because a plain literal would end at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"..\\..\\etc\\passwd", "passwd"},
        {"C:\\Users\\me\\report.pdf", "report.pdf"},
        {"a/b/", "b"},
        {"../../.ssh/authorized_keys", "authorized_keys"},
        {"..", "beamed-file.bin"},
        {"...", "beamed-file.bin"},
        {"", "beamed-file.bin"},
        {"/", "_"},
        {"\\\\", "__"},
        {"  .hidden  ", "hidden"},
        {"a..b", "a_b"},
        {"a...b", "a_.b"},
        {"re:port?.txt", "re_port_.txt"},
        {"tab\there\nline\rfeed", "tab_here_line_feed"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"\t name \n", "_ name _"},
        {"x\xC2\x85y", "x_y"},                       // U+0085, a C1 control
        {"caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg", "caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg"},
        {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},      // invalid UTF-8 is replaced, never passed on
        {"<a|b>*\"c\"", "_a_b___c_"},
        // Characters that make a name show as another: bidirectional controls and separators.
        {"photo\u202Egnp.exe", "photo_gnp.exe"},                      // RIGHT-TO-LEFT OVERRIDE
        {"\u2067invoice\u2069.pdf", "_invoice_.pdf"},                 // RIGHT-TO-LEFT ISOLATE ... POP
        {"a\u200Eb\u200Fc\u061Cd.txt", "a_b_c_d.txt"},                // LRM, RLM, ARABIC LETTER MARK
        {"a\u202Ab\u202Bc\u202Cd\u202De", "a_b_c_d_e"},             // embeddings and their end
        {"line\u2028para\u2029.txt", "line_para_.txt"},
        {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},  // right-to-left letters stay
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(Helpers::sanitizeIncomingFileName(raw), expected) << raw;
}

TEST(LANNetworkHelpers, SenderNamesShowAsWhatTheyAre) {
    // One underscore stands for each replaced character, so two adjacent direction controls give
    // "__". Unlike a file name, an empty sender name stays empty instead of getting a fallback.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Ana's Phone", "Ana's Phone"},
        {"Linux x86_64 / \"Desk\"", "Linux x86_64 / \"Desk\""},  // names keep what file names may not
        {"Ana\u202E\u2066enohP", "Ana__enohP"},
        {"two\nlines\tand\x7F", "two_lines_and_"},
        {"\u05E2\u05D3\u05D9", "\u05E2\u05D3\u05D9"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(Helpers::sanitizeSenderName(raw), expected) << raw;
}

TEST(LANNetworkHelpers, UniqueSaveURLPicksTheFirstFreeName) {
    test::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file exists before the next
    // line runs.
    const auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "x"; };
    touch("photo.jpg");
    touch("photo (1).jpg");
    touch("README");
    touch("archive.tar.gz");
    fs::create_directory(dir / "folder.txt");
    // The link's target does not exist. A check that follows links would call "link.txt" free, and
    // saving there would write through the link.
    fs::create_symlink(dir / "missing-target", dir / "link.txt");

    EXPECT_EQ(Helpers::uniqueSaveURL(dir.path(), "new.txt"), dir / "new.txt");
    EXPECT_EQ(Helpers::uniqueSaveURL(dir.path(), "photo.jpg"), dir / "photo (2).jpg");
    EXPECT_EQ(Helpers::uniqueSaveURL(dir.path(), "README"), dir / "README (1)");
    // The counter goes before the last extension only, so ".tar" counts as part of the stem.
    EXPECT_EQ(Helpers::uniqueSaveURL(dir.path(), "archive.tar.gz"), dir / "archive.tar (1).gz");
    EXPECT_EQ(Helpers::uniqueSaveURL(dir.path(), "folder.txt"), dir / "folder (1).txt");
    EXPECT_EQ(Helpers::uniqueSaveURL(dir.path(), "link.txt"), dir / "link (1).txt");
}

TEST(LANNetworkHelpers, UniqueSaveURLFallsBackToAUUIDPrefixAfter9999Names) {
    test::TempDir dir;
    std::ofstream(dir / "n.bin") << "x";
    // Together with "n.bin" itself, this takes the plain name and every numbered one up to 9999.
    for (int i = 1; i <= 9999; ++i) std::ofstream(dir / ("n (" + std::to_string(i) + ").bin")) << "x";
    const auto name = Helpers::uniqueSaveURL(dir.path(), "n.bin").filename().string();
    // 36 characters of UUID, one hyphen and the 5 of "n.bin" make 42.
    ASSERT_EQ(name.size(), 36 + 1 + 5);
    EXPECT_TRUE(name.ends_with("-n.bin"));
    // UUID text has its first hyphen after 8 digits, at index 8.
    EXPECT_EQ(name[8], '-');
}

TEST(LANNetworkHelpers, LongNamesAreCutToOneComponentKeepingTheExtension) {
    test::TempDir dir;
    std::string stem;
    while (stem.size() < 300) stem += "\xC3\xA9";  // two bytes a letter, so a cut can split one
    const auto first = Helpers::uniqueSaveURL(dir.path(), stem + ".pdf").filename().string();
    EXPECT_LE(first.size(), 255u);
    EXPECT_TRUE(first.ends_with(".pdf"));
    // Two-byte letters plus the 4 bytes of ".pdf" add up to an even size. Filling all 255 bytes
    // would leave 251 for the stem and split a letter, so 254 is the longest whole result.
    EXPECT_EQ(first.size() % 2, 0u) << "cut inside a character";
    // Taking the shortened name forces a counter, which must fit within the same 255 bytes.
    std::ofstream(dir / first) << "x";

    const auto second = Helpers::uniqueSaveURL(dir.path(), stem + ".pdf").filename().string();
    EXPECT_LE(second.size(), 255u);
    EXPECT_TRUE(second.ends_with(" (1).pdf"));
    std::ofstream(dir / second) << "x";
    EXPECT_TRUE(fs::exists(dir / second));
}

TEST(LANNetworkHelpers, AddressesPreferWiredAndWirelessOverBridgesAndSkipTheRest) {
    const auto addresses = Helpers::localIPv4Addresses(listing(std::vector<Helpers::InterfaceAddress>{
        ipv4("docker0", "172.17.0.1"),
        ipv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK),
        ipv4("br-1a2b", "172.18.0.1"),
        ipv4("wlp2s0", "192.168.1.20"),
        ipv4("tun0", "10.8.0.2"),
        ipv4("eth1", "169.254.3.4"),
        ipv4("enp3s0", "192.168.1.10"),
        ipv4("enp3s0", "192.168.1.11"),
        ipv4("eth0", "10.0.0.5", 0),  // down
        ipv6("enp3s0", "fe80::1"),
        {"enp4s0", IFF_UP, std::nullopt},
    }));
    // Input order does not decide: docker0 is listed first and comes last. Loopback, link-local
    // 169.254, down, IPv6 and address-less entries are left out, while the tunnel ranks between
    // the physical links and the bridges.
    EXPECT_EQ(addresses, (std::vector<std::string>{"192.168.1.10", "192.168.1.11", "192.168.1.20", "10.8.0.2",
                                                   "172.18.0.1", "172.17.0.1"}));
    EXPECT_EQ(Helpers::primaryLANIPv4(listing(std::vector<Helpers::InterfaceAddress>{ipv4("virbr0", "192.168.122.1"),
                                                                                    ipv4("eno1", "10.1.1.1")})),
              "10.1.1.1");
}

TEST(LANNetworkHelpers, WithoutAnyUsableAddressTheLoopbackStandsIn) {
    const std::vector<std::string> loopbackOnly{"127.0.0.1"};
    EXPECT_EQ(Helpers::localIPv4Addresses(listing(std::nullopt)), loopbackOnly);
    EXPECT_EQ(Helpers::localIPv4Addresses(listing(std::vector<Helpers::InterfaceAddress>{})), loopbackOnly);
    EXPECT_EQ(Helpers::localIPv4Addresses(
                  listing(std::vector<Helpers::InterfaceAddress>{ipv4("eth0", "169.254.1.1"), ipv4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK)})),
              loopbackOnly);
    // This call reads the real interfaces, so only a non-empty result can be expected on every
    // machine.
    EXPECT_FALSE(Helpers::localIPv4Addresses().empty());
}

TEST(LANNetworkHelpers, QRImageScansBackAndIsNeverSmallerThanItsModules) {
    const std::string address = "http://192.168.1.10:53318";
    // Reads a big-endian PNG header field. Width sits at byte 16, after the 8-byte signature and
    // the chunk's 4-byte length and 4-byte type; height follows at 20.
    const auto be32 = [](const Bytes& png, std::size_t at) {
        return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    // Version 2 at level M: 25 modules plus a 4-module quiet zone on each side.
    const int modules = 25 + 8;

    // 330 is 10 pixels for each of the 33 modules, so the requested size is met exactly.
    const auto large = Helpers::generateQRCodeImage(address, 330);
    ASSERT_TRUE(large);
    EXPECT_EQ(be32(*large, 16), 330);
    test::TempDir dir;
    std::ofstream(dir / "qr.png", std::ios::binary).write(reinterpret_cast<const char*>(large->data()), large->size());
    const auto scanned = VaelProcessRunner::run("/usr/bin/zbarimg", {"--raw", "-q", (dir / "qr.png").string()});
    // The scanner ends its output with a newline, hence the one added here.
    EXPECT_EQ(scanned.stdoutString(), address + "\n");

    // 10 pixels cannot hold 33 modules, so the image grows to one pixel a module.
    const auto tiny = Helpers::generateQRCodeImage(address, 10);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(be32(*tiny, 16), modules);
    EXPECT_EQ(be32(*tiny, 20), modules);
    EXPECT_FALSE(Helpers::generateQRCodeImage("", 100));
    EXPECT_FALSE(Helpers::generateQRCodeImage(address, 1e9));
}
