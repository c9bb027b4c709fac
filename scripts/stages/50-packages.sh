#!/usr/bin/env bash
# The release packages: builds them into dist/ (scripts/make-packages.sh),
# checks the Debian packages' fields, files and lintian, installs them for
# real and builds outside programs against them (as root only), and links
# and runs Windows hosts against the zip's contents under Wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/make-packages.sh
bash tests/packages/check-debian-packages.sh
bash tests/packages/install-debian-packages.sh
bash tests/packages/check-windows-zip.sh
