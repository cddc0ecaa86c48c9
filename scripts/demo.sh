#!/usr/bin/env bash
# The demo: builds the installer, writes a sample installer bundle into the sandbox folder ./sandbox
# (emptied first, so every run starts afresh) and starts it there. The platform root, the home folder,
# the desktop (and, without a login session, the runtime folder) all point into the sandbox, so
# nothing outside it is touched. Installing puts "Demo App" into sandbox/Applications.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The demo shows a window, and this machine has no display." >&2
  echo "Run it under a virtual X server instead (Debian package xvfb), letting the platform answer" >&2
  echo "each window the way a user accepting the defaults would, since nobody can click there:" >&2
  echo "  NERETHIX_UNATTENDED=1 xvfb-run -a bash scripts/demo.sh" >&2
  echo "(Its screen is 1280x1024 by default. Without NERETHIX_UNATTENDED=1 the windows wait there for" >&2
  echo "clicks; README.md shows how to take a picture of the virtual screen.)" >&2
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
# Without a login session (under xvfb-run from a plain shell, say) there is no XDG_RUNTIME_DIR, and
# Qt's warning about it reads like a failure: give Qt a private one. A desktop's own stays, since its
# display and bus sockets live there.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$sandbox/runtime"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
# Only read by an unattended run (NERETHIX_UNATTENDED=1): the folder its folder dialog settles on.
export NERETHIX_UNATTENDED_FOLDER="$sandbox/Applications"
mkdir -p "$TMPDIR"
exec "$exe"
