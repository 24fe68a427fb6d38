#!/usr/bin/env bash
# Runs one test program against a private Xvfb server with Mesa's software
# renderer, so GL tests need no display of their own and can run in parallel.
set -u
fdfile=$(mktemp)
# The server ends with this script, also when CTest kills it at a timeout.
setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
# The server writes its display number once it listens. A loaded machine
# can take tens of seconds to get there, so the wait ends only when the
# server has done so, has died, or after two minutes (a guard against a hang).
deadline=$((SECONDS + 120))
while [ ! -s "$fdfile" ] && kill -0 "$xvfb" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.05
done
display=$(head -n 1 "$fdfile")
rm -f "$fdfile"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start within $((SECONDS + 120 - deadline)) s" >&2
  kill "$xvfb" 2>/dev/null
  exit 1
fi
export DISPLAY=":$display"
export LIBGL_ALWAYS_SOFTWARE=1
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# An i386 program on a kernel without 32-bit support runs under qemu's
# user-mode emulator (scripts/install-deps.sh registers it). Mesa's llvmpipe
# crashes there in the code it generates at run time, so such a program draws
# with Mesa's softpipe, which generates none.
if [ "$(od -An -tx1 -j4 -N1 "$1" 2>/dev/null | tr -d ' ')" = 01 ] && [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  export GALLIUM_DRIVER=softpipe
fi
# In a sanitizer build, Mesa's driver is preloaded so that it is never
# unloaded: the leak check at exit can then name its frames, and
# tests/lsan.supp applies to them. gcc links the sanitizer's runtime as a
# shared library, which must come first in the list; clang links it into the
# program itself.
asan=$(ldd "$1" 2>/dev/null | awk '/libasan\.so/ { print $3; exit }')
if [ -n "$asan" ] || nm -D --defined-only "$1" 2>/dev/null | grep -q ' __asan_init$'; then
  libc=$(ldd "$1" 2>/dev/null | awk '/libc\.so/ { print $3; exit }')
  driver=/usr/lib/$(basename "$(dirname "${libc:-/x/none}")")/dri/swrast_dri.so
  if [ -f "$driver" ]; then
    export LD_PRELOAD="${asan:+$asan }$driver${LD_PRELOAD:+ $LD_PRELOAD}"
  fi
fi
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
