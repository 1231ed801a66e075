#pragma once

#include <cstdio>

#include "app/command_line.h"

namespace ovrin {

// Runs the self-test and prints its outcome: the report and a newline on
// `out` (exit code 0), or "OVRIN_SELF_TEST_FAILED: ", the error and a newline
// on `err` (exit code 1). Returns the exit code.
int run_self_test_mode(const SelfTestArgs& args, std::FILE* out, std::FILE* err);

}  // namespace ovrin
