// lan-upload-bench [--size-mb N] [--rounds N]
//
// Times uploads of one file (default 1 GiB of random bytes, in a temporary folder) over loopback:
// - the server: curl posting the file to the LAN server, which streams it to disk and hashes it
//   as it arrives, against curl posting it to a minimal cpp-httplib sink that only writes it to
//   disk (target: the server at least 0.9 of the sink's rate);
// - the client: the LAN client sending the file to the LAN server, against curl doing the same
//   (target: at least 0.9 of curl's rate). The client hashes the whole file before it sends a
//   byte, which curl does not; that hashing is timed on its own as well, so the transfer itself
//   can be compared too.
// Rounds rotate the order; each upload starts with the file in the page cache and nothing dirty
// left to write back. Prints every round's rates, the medians and the ratios. Everything it
// creates is removed at the end.

#include "VaelBeamCore/LAN/LANBeamClient.hpp"
#include "VaelBeamCore/LAN/LANBeamServer.hpp"
#include "VaelKit/Formatting/VaelChecksum.hpp"
#include "VaelKit/Net/HttpSession.hpp"
#include "VaelKit/Process/VaelProcessRunner.hpp"

#include <fcntl.h>
#include "BenchScratch.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vael;

namespace {

// The minimal reference: a body streamed straight into a file.
class SinkServer {
public:
    explicit SinkServer(fs::path target) : target_(std::move(target)) {
        server_.Post("/upload", [this](const httplib::Request&, httplib::Response& response,
                                       const httplib::ContentReader& reader) {
            const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            bool ok = fd >= 0 && reader([fd](const char* data, std::size_t size) {
                while (size > 0) {
                    const ssize_t n = ::write(fd, data, size);
                    if (n <= 0) return false;
                    data += n;
                    size -= static_cast<std::size_t>(n);
                }
                return true;
            });
            if (fd >= 0) ok = ::close(fd) == 0 && ok;
            response.status = ok ? 200 : 500;
            response.set_content(ok ? "ok" : "failed", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Bound already: connections wait in the backlog until the loop accepts them.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~SinkServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    fs::path target_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Seconds curl takes to post the file; throws unless the reply is 200.
double curlUpload(const fs::path& file, const std::string& url) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = VaelProcessRunner::run(
        "/usr/bin/curl", {"-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H", "Expect:", "-H",
                          "Content-Type: application/octet-stream", "-H", "X-VaelBeam-Filename: upload.bin", "-T",
                          file.string(), url});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.exitCode != 0 || result.stdoutString() != "200")
        throw std::runtime_error("curl to " + url + " failed: " + result.stdoutString() + " " + result.stderrString());
    return seconds;
}

template <typename F>
double timed(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Empties `folder` and writes every dirty page back, so no round pays for the one before.
void settle(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    ::sync();
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t sizeMB = 1024;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--size-mb") sizeMB = std::max<std::int64_t>(1, std::atoll(argv[i + 1]));
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    try {
        bench::TemporaryFolder work("vael-lan-bench-");
        const auto source = work.path / "source.bin";
        const auto ours = work.path / "lan", sink = work.path / "sink";
        fs::create_directories(ours);
        fs::create_directories(sink);
        const std::int64_t bytes = sizeMB * 1024 * 1024;
        std::mt19937_64 generator(42);
        bench::writeRandomFile(source, bytes, generator);
        ::sync();

        LANBeamServerOptions options;
        options.listenAddress = "127.0.0.1";
        LANBeamServer server("bench", ours, false, "", options);
        const auto lanURL = fmt::format("http://127.0.0.1:{}/api/v1/upload", server.start(0, false, {}));
        SinkServer reference(sink / "upload.bin");
        const auto sinkURL = fmt::format("http://127.0.0.1:{}/upload", reference.port());

        LANBeamClient client(std::make_shared<HttpSession>());
        const LANPeerInfo peer = client.probePeer("127.0.0.1", server.activePort());

        enum Leg { curlToLAN, curlToSink, clientToLAN, hashOnly };
        const char* labels[] = {"curl -> LAN server", "curl -> httplib sink", "LAN client -> LAN server", "client's hashing"};
        std::vector<double> rates[4];
        const double mb = double(bytes) / 1e6;
        fmt::print("uploading {:.0f} MB over loopback, {} rounds\n", mb, rounds);
        for (int round = 0; round < rounds; ++round) {
            for (int step = 0; step < 4; ++step) {
                const auto leg = static_cast<Leg>((step + round) % 4);
                settle(leg == curlToSink ? sink : ours);
                double seconds = 0;
                switch (leg) {
                    case curlToLAN: seconds = curlUpload(source, lanURL); break;
                    case curlToSink: seconds = curlUpload(source, sinkURL); break;
                    case clientToLAN: seconds = timed([&] { client.sendFile(source, peer, "bench", std::nullopt); }); break;
                    case hashOnly: seconds = timed([&] { VaelChecksum::sha256(source); }); break;
                }
                rates[leg].push_back(mb / seconds);
                fmt::print("round {} {:<26} {:8.1f} MB/s\n", round + 1, labels[leg], mb / seconds);
            }
        }
        settle(ours);
        settle(sink);
        double medians[4];
        for (int leg = 0; leg < 4; ++leg) medians[leg] = median(rates[leg]);
        // Transfer alone: the client's time minus the time its hashing takes.
        const double clientTransfer = mb / (mb / medians[clientToLAN] - mb / medians[hashOnly]);
        fmt::print("median: LAN server {:.1f} MB/s, httplib sink {:.1f} MB/s: server / sink {:.2f}\n", medians[curlToLAN],
                   medians[curlToSink], medians[curlToLAN] / medians[curlToSink]);
        fmt::print("median: LAN client {:.1f} MB/s with hashing, curl {:.1f} MB/s: client / curl {:.2f}\n",
                   medians[clientToLAN], medians[curlToLAN], medians[clientToLAN] / medians[curlToLAN]);
        fmt::print("median: hashing {:.1f} MB/s; the client's transfer alone {:.1f} MB/s: client / curl {:.2f}\n",
                   medians[hashOnly], clientTransfer, clientTransfer / medians[curlToLAN]);
    } catch (const std::exception& e) {
        std::cerr << "lan-upload-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
