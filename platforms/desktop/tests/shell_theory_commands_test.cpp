#include <gtest/gtest.h>

#include <string>

#include "shell/theory_commands.h"

namespace ovrin {
namespace {

using namespace std::string_literals;

TEST(TheoryCommands, AnswersAreJsonTexts) {
    EXPECT_EQ(commands::cmd_transpose_chord({"C", 2, 2, false}), "\"D\"");
    EXPECT_EQ(commands::cmd_transpose_chord({"N.C.", 3, 0, false}), "\"N.C.\"");
    // Refused by the core, or holding a NUL: the symbol comes back as it was.
    EXPECT_EQ(commands::cmd_transpose_chord({"N.C", 3, 0, false}), "\"N.C\"");
    EXPECT_EQ(commands::cmd_transpose_chord({"C\0m\"x"s, 2, 0, false}), "\"C\\u0000m\\\"x\"");

    EXPECT_EQ(commands::cmd_key_name({3, true}), "\"Eb Minor\"");
    EXPECT_EQ(commands::cmd_key_name({-3, false}), "\"A Major\"");
    EXPECT_EQ(commands::cmd_tuning_hint({-1}), "\"Eb Standard (-1 ST)\"");
    EXPECT_EQ(commands::cmd_suggest_capo({1, false}), "{\"fret\":1,\"shape\":\"C\"}");
}

}  // namespace
}  // namespace ovrin
