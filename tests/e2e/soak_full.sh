#!/usr/bin/env bash
# The full soak: 1000 sessions one after another (about a minute on an idle machine). Not part of the test
# suite; run it by hand after a build: QUORV_BIN=build tests/e2e/soak_full.sh
set -u
here="$(cd "$(dirname "$0")" && pwd)"
export QUORV_BIN="${QUORV_BIN:-$here/../../build}"
QUORV_SOAK_SESSIONS="${QUORV_SOAK_SESSIONS:-1000}" exec bash "$here/test_soak.sh"
