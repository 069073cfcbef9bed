#!/bin/sh
# Start-up time with a large library (see arranque.mjs).
#   bench/arranque.sh [BUILD_DIR] [starts] [vacia]
exec "$(dirname "$0")/con_la_app.sh" arranque.mjs arranque "${1:-}" "${2:-5}" ${3:+"$3"}
