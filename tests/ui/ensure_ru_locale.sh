#!/bin/sh
# Checks that ru_RU.UTF-8 exists for the locale test; a test never changes the machine.
if locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then exit 0; fi
echo "ru_RU.UTF-8 is missing: scripts/bootstrap.sh generates it (or add 'ru_RU.UTF-8 UTF-8' to /etc/locale.gen and run locale-gen)" >&2
exit 1
