// The working memory of a separation does not grow with the track: the probe
// (an optimised program without sanitizers) separates 1 and 10 minutes of
// stereo audio and reports its peak resident memory beyond the input, the
// runtime and the four output stems.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "separation_test_support.h"

namespace ovrin {
namespace {

// Working memory bound in MiB: spectra, blend, ring buffers, the runtime's
// per-chunk tensors and the allocator's slack, independent of the length (about
// 180 MiB alone, up to about 275 MiB beside a full parallel test run). The
// whole-track blend needed 20 planes of 1025 bins per frame: 4.2 GB for ten minutes.
constexpr double kWorkingBoundMb = 320.0;

std::map<std::string, double> run_probe(const std::filesystem::path& model, double minutes) {
    const std::string command = std::string(OVRIN_MEMORY_PROBE) + " '" + model.string() + "' " +
                                std::to_string(minutes) + " 48000";
    std::map<std::string, double> figures;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return figures;
    char buffer[512];
    std::string text;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    if (::pclose(pipe) != 0) return figures;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) figures[word.substr(0, eq)] = std::stod(word.substr(eq + 1));
    }
    std::printf("%s", text.c_str());
    return figures;
}

TEST(SeparationMemory, WorkingMemoryIsBoundedWhateverTheLength) {
    test::ScratchDir scratch;
    ASSERT_TRUE(test::make_test_models(scratch.path()));
    const auto short_run = run_probe(scratch / "band_mask.onnx", 1.0);
    const auto long_run = run_probe(scratch / "band_mask.onnx", 10.0);
    ASSERT_TRUE(short_run.contains("working_mb"));
    ASSERT_TRUE(long_run.contains("working_mb"));
    EXPECT_LT(short_run.at("working_mb"), kWorkingBoundMb);
    EXPECT_LT(long_run.at("working_mb"), kWorkingBoundMb);
    // Ten times the audio, about the same working memory.
    EXPECT_LT(long_run.at("working_mb") - short_run.at("working_mb"), 64.0);
}

}  // namespace
}  // namespace ovrin
