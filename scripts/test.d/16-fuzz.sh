#!/usr/bin/env bash
# A short round of every fuzz target (scripts/fuzz.sh): seeds from the fixture images and
# crafted cases, ASan + UBSan, any crash, leak, sanitizer report or out-of-bound memory use
# fails the stage.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/fuzz.sh" "${VANTREL_FUZZ_SECONDS:-12}"
