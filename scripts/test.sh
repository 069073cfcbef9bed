#!/usr/bin/env bash
# Installs, builds and runs every test (C++ suites through CTest, page modules
# with node's test runner, the real app in a virtual display).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NUVARO_BUILD_DIR:-$root/build}

minutos() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
t0=$SECONDS
bash "$here/build.sh" -DNUVARO_TEST_HOOKS=ON -DNUVARO_BUILD_TESTS=ON
t_build=$((SECONDS - t0))
cd "$build"
# No retries: a test that fails once has failed. Tests that drive real sound
# servers or measure real time run alone (RUN_SERIAL), tests that start the
# real app in a virtual display take turns (RESOURCE_LOCK), both set in
# tests/CMakeLists.txt. What the others take of the machine is allocated
# from the file written here: one processor for each test that computes, and
# worlds for the real-app scenarios, which mostly wait on the app they drive
# and so run beside them (NUVARO_MUNDOS of them at once; three on a small
# machine).
# A failed end-to-end scenario keeps what its world saw under
# capturas/e2e/fallos/; the summaries of this run's failures are printed again
# last, where the tail of a long log shows them.
nucleos=${NUVARO_JOBS:-$(nproc)}
mundos=${NUVARO_MUNDOS:-$(( nucleos / 3 > 3 ? (nucleos / 3 > 5 ? 5 : nucleos / 3) : 3 ))}
cat > recursos.json <<JSON
{"version": {"major": 1, "minor": 0},
 "local": [{"nucleos": [{"id": "0", "slots": $nucleos}], "mundos": [{"id": "0", "slots": $mundos}]}]}
JSON
inicio=$(mktemp)
tiempos=$(mktemp)
trap 'rm -f "$inicio" "$tiempos"' EXIT
estado=0
t1=$SECONDS
ctest --output-on-failure -j $((nucleos + mundos)) --resource-spec-file recursos.json "$@" 2>&1 \
  | python3 "$here/lib/tiempos.py" "$tiempos" || estado=$?
t_tests=$((SECONDS - t1))
echo
echo "Build: $(minutos "$t_build"); tests: $(minutos "$t_tests"), of which, side by side:"
sed 's/^/  /' "$tiempos"
if [ "$estado" -ne 0 ] && [ -d capturas/e2e/fallos ]; then
  find capturas/e2e/fallos -name resumen.txt -newer "$inicio" | sort | while read -r r; do
    echo
    cat "$r"
  done
fi
exit "$estado"
