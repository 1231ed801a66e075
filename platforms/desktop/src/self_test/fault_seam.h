#pragma once

#include "self_test/self_test_report.h"

namespace ovrin {

// Lets a test build of the self-test fail a chosen check; the program's own
// build leaves every check as measured.
void apply_fault_seam(SelfTestCheck& check);

}  // namespace ovrin
