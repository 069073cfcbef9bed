# Sourced by the shell tests that start the real app: a virtual display and a
# session bus of their own, ended by mundo_cerrar (call it from the caller's
# EXIT trap). Uses the caller's falla() for errors.

mundo_xvfb= mundo_bus=

# mundo_abrir DIR: starts Xvfb on a free display number (it writes the number
# into DIR/display) and a private session bus; exports DISPLAY and the bus's
# address.
mundo_abrir() {
  local dir=$1
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$dir/display" 2>/dev/null &
  mundo_xvfb=$!
  for _ in $(seq 1 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  [[ -s $dir/display ]] || falla "Xvfb did not start"
  export DISPLAY=:$(head -n1 "$dir/display")
  eval "$(dbus-launch --sh-syntax)"
  mundo_bus=$DBUS_SESSION_BUS_PID
}

mundo_cerrar() {
  if [[ -n $mundo_bus ]]; then kill -TERM "$mundo_bus" 2>/dev/null || true; fi
  if [[ -n $mundo_xvfb ]]; then kill -TERM "$mundo_xvfb" 2>/dev/null || true; wait "$mundo_xvfb" 2>/dev/null || true; fi
  mundo_bus= mundo_xvfb=
}
