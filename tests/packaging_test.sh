#!/usr/bin/env bash
# The desktop entry and the AppStream metainfo as software centres and
# desktops read them, checked by their own validators; a check whose
# validator is not installed is skipped (status 77).
#   packaging_test.sh desktop ENTRY QELVO   desktop-file-validate, and the
#                                           options of its Exec line taken
#                                           by QELVO
#   packaging_test.sh metainfo FILE         appstreamcli validate --pedantic
#   packaging_test.sh systemd UNIT QELVO    systemd-analyze verify, with the
#                                           unit's program replaced by QELVO,
#                                           and an exposure level of
#                                           systemd-analyze security of 4.0
#                                           at most
set -uo pipefail
kind=$1
file=$2
case $kind in
  desktop)
    command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is not installed"; exit 77; }
    said=$(desktop-file-validate "$file" 2>&1)
    if [ -n "$said" ]; then
      echo "$said"
      exit 1
    fi
    # The Exec line's words, as the launcher splits them (its quoting is
    # the shell's for these), before --version, which qelvo shows only
    # when every option before it was taken.
    qelvo=$3
    exec_line=$(sed -n 's/^Exec=//p' "$file")
    eval "set -- $exec_line"
    [ "$1" = qelvo ] || { echo "Exec does not start qelvo: $exec_line"; exit 1; }
    shift
    "$qelvo" "$@" --version >/dev/null || { echo "qelvo refuses the Exec line's options: $exec_line"; exit 1; }
    ;;
  metainfo)
    command -v appstreamcli >/dev/null || { echo "appstreamcli is not installed"; exit 77; }
    said=$(appstreamcli validate --pedantic --no-net "$file" 2>&1)
    status=$?
    echo "$said"
    # Anything the validator reports, even a pedantic hint, fails.
    if [ $status -ne 0 ] || grep -q '^[EWIP]: ' <<<"$said"; then exit 1; fi
    ;;
  systemd)
    command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
    qelvo=$3
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    sed "s|^ExecStart=/usr/bin/qelvo |ExecStart=$qelvo |" "$file" >"$work/$(basename "$file")"
    # Whatever verify says is a fault: it warns of an unknown key or a
    # bad value without failing.
    said=$(cd "$work" && systemd-analyze verify --man=no "$(basename "$file" .service)example.service" 2>&1)
    status=$?
    if [ $status -ne 0 ] || [ -n "$said" ]; then
      echo "$said"
      echo "systemd-analyze verify refuses the unit"
      exit 1
    fi
    said=$(systemd-analyze security --offline=yes --no-pager "$work/$(basename "$file")" 2>&1)
    level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$said")
    [ -n "$level" ] || { echo "$said"; echo "no exposure level"; exit 1; }
    echo "exposure level $level"
    awk -v level="$level" 'BEGIN { exit !(level <= 4.0) }' || { echo "$said"; exit 1; }
    ;;
  *)
    echo "packaging_test.sh: unknown check $kind" >&2
    exit 2
    ;;
esac
