#!/bin/sh
# Makes sure ru_RU.UTF-8 exists for the locale test; generates it when we may.
if locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then exit 0; fi
if [ "$(id -u)" -ne 0 ] || ! command -v locale-gen >/dev/null; then
    echo "ru_RU.UTF-8 is missing and cannot be generated here (run scripts/bootstrap.sh)"
    exit 1
fi
if [ -f /etc/locale.gen ]; then
    sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen
fi
locale-gen >/dev/null
locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'
