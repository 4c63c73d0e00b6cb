# Virtual display helpers. Sourced, not run.

# Starts Xvfb on a free display number and exports DISPLAY; sets
# QORVEX_XVFB_PID so the caller can stop it.
start_virtual_display() {
  local n
  for n in $(seq 90 189); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
      QORVEX_XVFB_PID=$!
      local i
      for i in $(seq 1 100); do
        if [ -e "/tmp/.X11-unix/X$n" ]; then
          export DISPLAY=":$n"
          return 0
        fi
        if ! kill -0 "$QORVEX_XVFB_PID" 2>/dev/null; then break; fi
        sleep 0.05
      done
      kill "$QORVEX_XVFB_PID" 2>/dev/null || true
      QORVEX_XVFB_PID=""
    fi
  done
  echo "no free display number for Xvfb" >&2
  return 1
}

stop_virtual_display() {
  if [ -n "${QORVEX_XVFB_PID:-}" ]; then
    kill "$QORVEX_XVFB_PID" 2>/dev/null || true
    wait "$QORVEX_XVFB_PID" 2>/dev/null || true
    QORVEX_XVFB_PID=""
  fi
}
