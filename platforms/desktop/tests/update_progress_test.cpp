/*
 * Checks the percentage worked out from byte counts, and the exact JSON text, key order included,
 * of the download and install events built from it.
 */
#include <gtest/gtest.h>

#include <optional>

#include "update/update_progress.h"

namespace ovrin {
namespace {

// The share is downloaded / total * 95, cut to a whole number and kept between 2 and 95. 999999 of
// 1000000 gives 94.99 and so 94; 16384 gives 1.55 and is raised to 2. Without a usable total the
// value is a fixed 50.
TEST(UpdateProgress, PercentFollowsTheDownloadedShareOfNinetyFive) {
    const struct {
        std::uint64_t downloaded;
        std::optional<std::uint64_t> total;
        int percent;
    } cases[] = {
        {16384, 1000000, 2},     // 1.55 raised to the minimum
        {500000, 1000000, 47},   // 47.5 truncated
        {1000000, 1000000, 95},  // the last chunk
        {999999, 1000000, 94},
        {2000000, 1000000, 95},  // more than announced stays at the top
        {0, 1000000, 2},
        {16384, std::nullopt, 50},
        {123, 0, 50},            // a length of zero is no length
        {1, 1, 95},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_percent(c.downloaded, c.total), c.percent)
            << c.downloaded << " of " << (c.total ? std::to_string(*c.total) : "none");
    }
}

TEST(UpdateProgress, PayloadsAreCompactJsonInOrder) {
    EXPECT_EQ(update_progress_json(downloading_event(16384, 1000000)),
              R"({"downloadedBytes":16384,"totalBytes":1000000,"percent":2,"stage":"downloading"})");
    EXPECT_EQ(update_progress_json(downloading_event(700, std::nullopt)),
              R"({"downloadedBytes":700,"totalBytes":null,"percent":50,"stage":"downloading"})");
    // A total of 0 counts as unknown for the percentage but is still written as 0, not as null.
    EXPECT_EQ(update_progress_json(downloading_event(700, 0)),
              R"({"downloadedBytes":700,"totalBytes":0,"percent":50,"stage":"downloading"})");
    // Installing has a fixed 98, above the 95 at which a download stops.
    EXPECT_EQ(update_progress_json(installing_event()),
              R"({"downloadedBytes":0,"totalBytes":null,"percent":98,"stage":"installing"})");
    // The largest counts must keep all their digits, and working out the share must not overflow.
    EXPECT_EQ(update_progress_json(downloading_event(UINT64_MAX, UINT64_MAX)),
              R"({"downloadedBytes":18446744073709551615,"totalBytes":18446744073709551615,)"
              R"("percent":95,"stage":"downloading"})");
}

}  // namespace
}  // namespace ovrin
