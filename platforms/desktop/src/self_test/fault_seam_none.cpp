/*
 * Leaves each check exactly as it was measured.
 */
#include "self_test/fault_seam.h"

namespace ovrin {

void apply_fault_seam(SelfTestCheck&) {}

}  // namespace ovrin
