#!/usr/bin/env bash
# Runs ctest with the given arguments. A test that did not run (skipped, for
# one) passes nothing: in CI (CI=true) it fails the run, elsewhere it is
# named loudly at the end.
set -u -o pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if grep -q "The following tests did not run:" "$log"; then
  echo
  echo "*** Some tests did not run: see 'The following tests did not run' above, and each"
  echo "*** test's NOT RUN line for why."
  if [[ "${CI:-}" == "true" || "${CI:-}" == "1" ]]; then
    echo "*** CI runs every test: this run fails."
    exit 1
  fi
  echo "*** On this machine that is allowed; in CI (CI=true) it fails the run."
fi
exit "$status"
