#!/usr/bin/env bash
# Runs one test program against a private Xvfb server with Mesa's software
# renderer, so GL tests need no display of their own and can run in parallel.
set -u
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 200); do
  [ -s "$fdfile" ] && break
  sleep 0.05
done
display=$(head -n 1 "$fdfile")
rm -f "$fdfile"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  exit 1
fi
export DISPLAY=":$display"
export LIBGL_ALWAYS_SOFTWARE=1
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# In a sanitizer build, Mesa's driver is preloaded (after the sanitizer's
# runtime, which must come first) so that it is never unloaded: the leak check
# at exit can then name its frames, and tests/lsan.supp applies to them.
asan=$(ldd "$1" 2>/dev/null | awk '/libasan\.so/ { print $3; exit }')
driver=/usr/lib/$(basename "$(dirname "${asan:-/x/none}")")/dri/swrast_dri.so
if [ -n "$asan" ] && [ -f "$driver" ]; then
  export LD_PRELOAD="$asan $driver${LD_PRELOAD:+ $LD_PRELOAD}"
fi
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
