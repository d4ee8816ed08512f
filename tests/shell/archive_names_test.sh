#!/usr/bin/env bash
# The installed archive keeps to its namespace: every name it defines is the library's
# (qvr::), or an instantiation of the standard library's or nlohmann-json's templates; none
# is in the global namespace, where a program's own trim() or REG64_rd() would clash with it.
# And it never ends its caller's process: no call to exit().
#   archive_names_test.sh ARCHIVE
set -euo pipefail
archive="$1"
strays="$(nm --defined-only --extern-only "$archive" 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u |
  grep -v '^DW\.ref\.' |
  grep -vE '^_Z(T[VIST]|GV|Th[^_]*_|Tv[^_]*_)?Z?N?K?(3qvr|St|Sa|Ss|8nlohmann|9__gnu_cxx)' || true)"
if [[ -n "$strays" ]]; then
  echo "names outside the library's namespace in $archive:" >&2
  echo "$strays" | c++filt >&2
  exit 1
fi
if nm --undefined-only "$archive" | grep -qwE 'exit|_exit'; then
  echo "$archive calls exit()" >&2
  exit 1
fi
echo "$archive: every name in qvr::, no exit()"
