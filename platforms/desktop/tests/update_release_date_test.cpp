/*
 * Holds release_date_text to two tables: date-times with the exact text each must become, and
 * strings it must turn down with an error. The first covers fractions, offsets and letter case,
 * the second missing parts, out-of-range fields and stray text.
 */
#include <gtest/gtest.h>

#include "update/release_date.h"

namespace ovrin {
namespace {

// The hour loses its leading zero (09 becomes 9) while minutes and seconds keep theirs. A fraction
// drops trailing zeros but keeps one digit, so .250 gives .25 and .000 gives .0, and it holds nine
// digits at most.
TEST(ReleaseDate, WritesThePageForm) {
    const struct {
        const char* rfc3339;
        const char* text;
    } cases[] = {
        {"2025-03-05T12:00:00Z", "2025-03-05 12:00:00.0 +00:00:00"},
        {"2025-03-05T09:07:03.250Z", "2025-03-05 9:07:03.25 +00:00:00"},
        {"2025-03-05t00:00:00z", "2025-03-05 0:00:00.0 +00:00:00"},
        {"2025-03-05 23:59:59.000000001+05:30", "2025-03-05 23:59:59.000000001 +05:30:00"},
        {"2025-03-05T12:00:00.1234567891-08:00", "2025-03-05 12:00:00.123456789 -08:00:00"},
        {"2025-03-05T12:00:00.000-00:00", "2025-03-05 12:00:00.0 +00:00:00"},
        {"2024-02-29T12:00:00Z", "2024-02-29 12:00:00.0 +00:00:00"},
    };
    for (const auto& c : cases) {
        const auto text = release_date_text(c.rfc3339);
        ASSERT_TRUE(text) << c.rfc3339 << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.rfc3339;
    }
}

TEST(ReleaseDate, RefusesWhatIsNotADateTime) {
    const char* cases[] = {
        "2025-03-05",                 // no time
        "2025-03-05T12:00:00",        // no offset
        "2025-02-29T12:00:00Z",       // not a leap year
        "2025-13-01T12:00:00Z",       "2025-00-01T12:00:00Z", "2025-04-31T12:00:00Z",
        "2025-03-05T24:00:00Z",       "2025-03-05T12:60:00Z", "2025-03-05T12:00:61Z",
        "2025-03-05T12:00:00.Z",      "2025-03-05T12:00:00+0530", "2025-03-05T12:00:00+24:00",
        "2025-03-05T12:00:00Z junk",  "25-03-05T12:00:00Z", "2025-3-5T12:00:00Z", "",
    };
    for (const char* c : cases) {
        const auto text = release_date_text(c);
        EXPECT_FALSE(text) << c;
        // error() may only be read when there is no value, so a wrongly accepted row fails above
        // and skips this.
        if (!text) {
            EXPECT_TRUE(text.error().starts_with("invalid release date")) << text.error();
        }
    }
}

}  // namespace
}  // namespace ovrin
