#!/bin/sh
# Processor cost of recording (see grabar_cpu.mjs).
#   bench/grabar_cpu.sh [BUILD_DIR] [seconds]
exec "$(dirname "$0")/con_la_app.sh" grabar_cpu.mjs grabar-cpu "${1:-}" "${2:-60}"
