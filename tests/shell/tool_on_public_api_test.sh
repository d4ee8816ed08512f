#!/usr/bin/env bash
# The tool is a client of its own library: its front end includes the library's public
# headers (qvr/) and its own (cli/), never the engine's internal ones.
#   tool_on_public_api_test.sh SOURCE_DIR
set -euo pipefail
cli="$1/src/cli"
strays="$(grep -HnE '^#include "' "$cli"/*.cpp "$cli"/*.h | grep -vE '#include "(qvr|cli)/' || true)"
if [[ -n "$strays" ]]; then
  echo "the tool reaches past the public headers:" >&2
  echo "$strays" >&2
  exit 1
fi
echo "src/cli includes qvr/ and cli/ alone"
