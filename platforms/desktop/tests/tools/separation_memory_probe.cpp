// Separates a long stereo track with the band-mask model and reports the peak
// resident memory beyond the input and the four output stems. Built optimised
// and without sanitizers so that the figure is the program's own.
//
// Usage: separation_memory_probe MODEL MINUTES RATE
// Prints: minutes=… rate=… frames=… input_mb=… output_mb=… peak_mb=… working_mb=…

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "separation/ort_runtime.h"
#include "separation/stem_separation.h"

namespace {

// A figure of /proc/self/status ("VmHWM:" the peak resident set, "VmRSS:" the current one) in MiB.
double status_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
        }
    }
    return -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODEL MINUTES RATE\n", argv[0]);
        return 2;
    }
    const double minutes = std::strtod(argv[2], nullptr);
    const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    const auto frames = static_cast<std::size_t>(minutes * 60.0 * rate);

    auto session = ovrin::create_ort_session(argv[1], ovrin::inference_thread_count(std::thread::hardware_concurrency()));
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 1;
    }
    std::vector<float> left(frames), right(frames);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = dist(rng);
        right[i] = dist(rng);
    }
    // Everything before the separation: the runtime, the session, the input.
    const double baseline = status_mb("VmRSS:");
    static constexpr std::int64_t kShape[] = {1, 4, 1025, 256};
    ovrin::OrtModelSession& model_session = **session;
    const ovrin::ChunkModel model = [&](std::span<float> input, std::size_t chunk) {
        return model_session.run(ovrin::kModelInputName, input, kShape, chunk);
    };
    ovrin::SpectralStreamHooks hooks;
    hooks.threads = ovrin::inference_thread_count(std::thread::hardware_concurrency());
    auto stems = ovrin::separate_spectral_stream(left, right, rate, model, hooks);
    if (!stems) {
        std::fprintf(stderr, "%s\n", stems.error().c_str());
        return 1;
    }
    const double peak = status_mb("VmHWM:");
    const double input_mb = 2.0 * frames * sizeof(float) / 1048576.0;
    const double output_mb = 8.0 * frames * sizeof(float) / 1048576.0;
    std::printf("minutes=%.2f rate=%u frames=%zu input_mb=%.1f output_mb=%.1f peak_mb=%.1f working_mb=%.1f\n",
                minutes, rate, frames, input_mb, output_mb, peak, peak - baseline - output_mb);
    return 0;
}
