#!/bin/sh
# Runs the host as WebKitWebDriver asks and records how it ended, which the driver hides.
"$PINWHIRL_HOST_BIN" "$@"
echo $? > "$PINWHIRL_EXIT_FILE"
