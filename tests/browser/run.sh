#!/usr/bin/env bash
# Installs the pinned puppeteer-core into the build tree (its npm cache there too, no browser
# download) and drives the demo with it:
#   run.sh <korvel-demo> <work folder>
# Exits 77, which ctest counts as skipped, only when npm cannot install the package.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
demo="$1"
work="$2"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "SKIPPED: node and npm are missing (scripts/test installs Debian's nodejs and npm)"
    exit 77
fi

mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$work/"
installed="$work/node_modules/.korvel-package-lock.json"
if ! cmp -s "$here/package-lock.json" "$installed"; then
    # No package's own scripts run: puppeteer-core needs none.
    if ! npm ci --prefix "$work" --cache "$work/npm-cache" --prefer-offline --ignore-scripts \
        --no-audit --no-fund --no-update-notifier >"$work/npm.log" 2>&1; then
        echo "SKIPPED: npm could not install puppeteer-core from package-lock.json:"
        tail -n 5 "$work/npm.log"
        exit 77
    fi
    cp "$here/package-lock.json" "$installed"
fi

export KORVEL_DEMO="$demo" NODE_PATH="$work/node_modules"
exec node "$here/demo.test.js"
