// Cost of the emblems the interface shows: all 76 identities at 64 pixels, rendered cold (drawn
// into a fresh bitmap each time, as on a cache miss) and served from the image cache, reported
// as emblems per second.

#include "VaelKit/Identity/VaelAppIdentity.hpp"
#include "VaelKitUI/Emblems/VaelEmblemRenderer.hpp"
#include "VaelKitUI/Emblems/VaelEmblemTone.hpp"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

namespace {

using namespace vael;

constexpr int kPixels = 64;

void coldRender(benchmark::State& state) {
    for (auto _ : state)
        for (VaelAppIdentity identity : allAppIdentities())
            benchmark::DoNotOptimize(VaelEmblemRenderer::renderBitmap(identity, kPixels, VaelEmblemTone::whiteGlass()));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kVaelAppIdentityCount));
}
BENCHMARK(coldRender)->Unit(benchmark::kMillisecond);

void cachedImage(benchmark::State& state) {
    for (VaelAppIdentity identity : allAppIdentities()) VaelEmblemRenderer::image(identity, kPixels / 2, 2, false);
    for (auto _ : state)
        for (VaelAppIdentity identity : allAppIdentities())
            benchmark::DoNotOptimize(VaelEmblemRenderer::image(identity, kPixels / 2, 2, false));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kVaelAppIdentityCount));
}
BENCHMARK(cachedImage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
