#!/usr/bin/env bash
# stage.sh NAME COMMAND...: runs COMMAND and then prints "stage NAME: <seconds> s", with
# its exit status when that is not 0, so that the log of a run that failed or ran out of
# time still shows where the time went. Exits with COMMAND's status.
set -uo pipefail
name=$1
shift
start=$SECONDS
"$@"
rc=$?
if [ "$rc" = 0 ]; then
  echo "stage $name: $((SECONDS - start)) s"
else
  echo "stage $name: $((SECONDS - start)) s (exit $rc)"
fi
exit "$rc"
