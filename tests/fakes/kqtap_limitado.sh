#!/bin/bash
# Runs the real capture tool with a file-size limit of 40 KiB, so that its
# writes start failing as they would on a full disk.
ulimit -f 40
exec "$KQTAP_REAL" "$@"
