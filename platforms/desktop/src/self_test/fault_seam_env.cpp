// Test builds only: the check named by OVRIN_SELF_TEST_FORCE_FAIL is recorded
// as failed, its measurement kept.
#include <cstdlib>

#include "self_test/fault_seam.h"

namespace ovrin {

void apply_fault_seam(SelfTestCheck& check) {
    const char* forced = std::getenv("OVRIN_SELF_TEST_FORCE_FAIL");
    if (forced != nullptr && check.name == forced) {
        check.passed = false;
    }
}

}  // namespace ovrin
