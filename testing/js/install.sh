#!/bin/sh
# Installs the npm mdb-reader the tests cross-check with into $1. A machine
# without the registry still builds: the reason is kept in
# $1/unavailable.txt, and every test that would have used the reader says it
# was skipped and why.
cd "$1" || exit 0
rm -f unavailable.txt
if ! command -v npm >/dev/null 2>&1; then
    echo "npm is not installed (nodejs and npm, scripts/packages.sh)" >unavailable.txt
elif ! command -v node >/dev/null 2>&1; then
    echo "node is not installed (nodejs, scripts/packages.sh)" >unavailable.txt
elif ! npm ci --no-audit --no-fund --loglevel=error >npm.log 2>&1; then
    echo "npm ci failed at build time; see $1/npm.log" >unavailable.txt
fi
if [ -s unavailable.txt ]; then
    echo "warning: the npm mdb-reader is not installed: $(cat unavailable.txt)"
    echo "warning: the tests that cross-check with it will be skipped"
fi
exit 0
