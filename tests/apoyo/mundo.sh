# Sourced by the shell tests that start the real app: a virtual display and a
# session bus of their own, ended by mundo_cerrar (call it from the caller's
# EXIT trap). Uses the caller's falla() for errors.

mundo_xvfb= mundo_bus=

# mundo_abrir DIR: starts Xvfb on a free display number (it writes the number
# into DIR/display once it accepts connections) and a private session bus
# (dbus-launch answers once the bus listens); exports DISPLAY and the bus's
# address. -noreset: without it the server resets when its last client
# leaves, and a client that connects meanwhile is refused.
mundo_abrir() {
  local dir=$1
  : >"$dir/display"
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$dir/display" 2>/dev/null &
  mundo_xvfb=$!
  # Until the number's line is complete or the server has ended; the limit
  # only stops a server that hangs.
  for _ in $(seq 1 600); do
    [[ $(tail -c1 "$dir/display") == "" && -s $dir/display ]] && break
    kill -0 "$mundo_xvfb" 2>/dev/null || falla "Xvfb ended as it started"
    sleep 0.1
  done
  [[ -s $dir/display && $(tail -c1 "$dir/display") == "" ]] || falla "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$dir/display")
  eval "$(dbus-launch --sh-syntax)"
  mundo_bus=$DBUS_SESSION_BUS_PID
}

mundo_cerrar() {
  if [[ -n $mundo_bus ]]; then kill -TERM "$mundo_bus" 2>/dev/null || true; fi
  if [[ -n $mundo_xvfb ]]; then kill -TERM "$mundo_xvfb" 2>/dev/null || true; wait "$mundo_xvfb" 2>/dev/null || true; fi
  mundo_bus= mundo_xvfb=
}
