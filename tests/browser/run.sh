#!/usr/bin/env bash
# The page in a real browser: run.sh BINARY runs the Playwright suite in
# headless Chromium against the linkpage executable BINARY. Installs Chromium
# (Debian's) and the npm packages of the lock file when they are missing, then
# runs the suite in a private network namespace with only loopback up, so
# port 3333 collides with nothing. Screenshots land in build/browser/.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BINARY" >&2
  exit 2
fi
binary=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

apt_install() {
  if [ "$(id -u)" != 0 ]; then echo "missing: $* (install them, or run as root)" >&2; exit 1; fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
}
command -v node >/dev/null && command -v npm >/dev/null || apt_install nodejs npm
[ -x /usr/bin/chromium ] || apt_install chromium

cd "$here"
[ -d node_modules ] || npm ci --no-audit --no-fund
mkdir -p "$here/../../build/browser"

# The suite's own exit status is the script's: non-zero when a test fails.
LINKPAGE_BINARY="$binary" unshare -n bash -c 'ip link set lo up && exec node --test page.test.mjs'
