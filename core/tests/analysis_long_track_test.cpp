// A track longer than the 600 s that the analysis reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_test_signals.h"
#include "ovrin_core.h"

namespace {

TEST(LongTrack, AnalysesTheFirst600SecondsAndCountsBarsOfTheWholeTrack) {
    // 650 s at 120 BPM in 4/4: 300 analysed bars of 2 s and 325 in the whole
    // track, both capped at 256.
    const double rate = 22050.0;
    std::vector<float> music(static_cast<size_t>(650 * rate), 0.0f);
    analysis_test::add_chords(music, rate, 2.0,
                              {{48, 60, 64, 67}, {43, 59, 62, 67}, {45, 60, 64, 69}, {41, 60, 65, 69}},
                              0.3);
    analysis_test::add_clicks(music, rate, 120.0, 0.3);

    std::vector<char> out(65536, '\0');
    ASSERT_EQ(ovrin_analyze_audio(music.data(), nullptr, static_cast<int64_t>(music.size()), rate,
                                  out.data(), 65536),
              0);
    const std::string text = out.data();
    EXPECT_DOUBLE_EQ(analysis_test::json_number(text, "bpm"), 120.0) << text.substr(0, 300);
    EXPECT_DOUBLE_EQ(analysis_test::json_number(text, "bars"), 256.0);
    const std::vector<std::string> chords = analysis_test::json_chords(text);
    ASSERT_EQ(chords.size(), 256u);
    const char* const cycle[] = {"C", "G", "Am", "F"};
    for (size_t i = 0; i < chords.size(); ++i) EXPECT_EQ(chords[i], cycle[i % 4]) << "bar " << i;
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
}

}  // namespace
