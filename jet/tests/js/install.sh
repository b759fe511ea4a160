#!/bin/sh
# Installs the npm reader the jet tests cross-check with into $1. A machine
# without the registry still builds; the tests then skip those checks.
cd "$1" || exit 0
npm ci --no-audit --no-fund --loglevel=error || echo "npm ci failed: the mdb-reader checks will be skipped"
exit 0
