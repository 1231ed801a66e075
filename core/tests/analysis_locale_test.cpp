// The analysis text keeps "." as its decimal point whatever locale the host
// program has set (a desktop toolkit sets it from the user's environment).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "analysis_test_signals.h"
#include "ovrin_core.h"

namespace {

std::string analyse(const std::vector<float>& mix, double rate) {
    std::vector<char> out(65536, '\0');
    EXPECT_EQ(ovrin_analyze_audio(mix.data(), nullptr, static_cast<int64_t>(mix.size()), rate,
                                  out.data(), static_cast<int32_t>(out.size())),
              0);
    return out.data();
}

// A locale whose decimal point is a comma, compiled into a private folder so
// that the test needs no locale installed on the machine.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/ovrin-comma-locale-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        const std::string source = folder_ + "/comma.src";
        std::ofstream(source) << "LC_NUMERIC\n"
                                 "decimal_point \"<U002C>\"\n"
                                 "thousands_sep \"\"\n"
                                 "grouping -1\n"
                                 "END LC_NUMERIC\n";
        // localedef warns about the categories left out; -c writes the locale anyway.
        const std::string command =
            "localedef -c -i " + source + " " + folder_ + "/xx_COMMA >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        (void)status;
        setenv("LOCPATH", folder_.c_str(), 1);
        if (std::setlocale(LC_NUMERIC, "xx_COMMA") == nullptr) {
            // CI runs every test: there a test that cannot run fails.
            const char* ci = std::getenv("CI");
            if (ci != nullptr && (std::string(ci) == "true" || std::string(ci) == "1")) {
                FAIL() << "localedef could not build a comma locale, and CI runs every test";
            }
            std::fprintf(stderr, "\n*** NOT RUN: localedef could not build a comma locale\n\n");
            GTEST_SKIP() << "localedef could not build a comma locale";
        }
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        ASSERT_STREQ(probe, "1,5");  // the locale really does write a comma
    }

    void TearDown() override {
        std::setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        if (!folder_.empty()) {
            const std::string command = "rm -rf " + folder_;
            const int status = std::system(command.c_str());
            (void)status;
        }
    }

    std::string folder_;
};

TEST_F(CommaLocale, AnalysisTextIsTheSameAsUnderTheCLocale) {
    const double rate = 22050.0;
    std::vector<float> music(static_cast<size_t>(8 * rate), 0.0f);
    analysis_test::add_chords(music, rate, 2.0, {{48, 60, 64, 67}, {43, 59, 62, 67}}, 0.3);
    analysis_test::add_clicks(music, rate, 120.0, 0.3);

    const std::string commas = analyse(music, rate);
    std::setlocale(LC_NUMERIC, "C");
    const std::string points = analyse(music, rate);
    ASSERT_NE(points.find("\"bpm\":120.0,"), std::string::npos) << points;
    EXPECT_EQ(commas, points);

    // The host's locale is left as it was.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "xx_COMMA"), nullptr);
    analyse(music, rate);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    EXPECT_STREQ(probe, "2,5");
}

}  // namespace
