#!/usr/bin/env bash
# The demo: builds the installer, writes a sample installer bundle into the sandbox folder ./sandbox
# and starts it there. The platform root, the home folder and the desktop all point into the sandbox,
# so nothing outside it is touched. Installing puts "Demo App" into sandbox/Applications.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The demo shows a window, and this machine has no display." >&2
  echo "Run it under a virtual X server instead:  xvfb-run -a bash scripts/demo.sh" >&2
  echo "(Debian package xvfb; add -s '-screen 0 1024x768x24' to xvfb-run for a larger screen.)" >&2
  exit 2
fi

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target installer_app template_helpers make_demo_bundle

sandbox="$(pwd)/sandbox"
rm -rf "$sandbox"
mkdir -p "$sandbox/Applications" "$sandbox/Volumes/Demo" "$sandbox/home/Desktop"
exe=$(build/tests/make_demo_bundle "$sandbox/Volumes/Demo")

echo "Starting $exe"
export NERETHIX_ROOT="$sandbox" HOME="$sandbox/home" XDG_DESKTOP_DIR="$sandbox/home/Desktop"
export XDG_CONFIG_HOME="$sandbox/home/.config" XDG_CACHE_HOME="$sandbox/home/.cache"
export XDG_DATA_HOME="$sandbox/home/.local/share" TMPDIR="$sandbox/tmp"
# Only read by an unattended run (NERETHIX_UNATTENDED=1): the folder its folder dialog settles on.
export NERETHIX_UNATTENDED_FOLDER="$sandbox/Applications"
mkdir -p "$TMPDIR"
exec "$exe"
