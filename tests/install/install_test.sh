#!/usr/bin/env bash
# Installs the build into scratch prefixes and checks what lands where:
# exactly the user programs in bin/, the systemd units naming the
# installed programs, the logrotate and sysusers files, the examples and
# the documentation; and that the installed paged and page work together
# the way the units run them.  When systemd-analyze is there, the
# installed units must pass `systemd-analyze verify` (which also checks
# that ExecStart names an existing program); without it that step is
# skipped.
# Usage: install_test.sh <build folder> <program>...
set -euo pipefail
build="$1"
shift
programs=("$@")
scratch=$(mktemp -d /tmp/vireo-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expect_file() {
  [ -f "$1" ] || fail "missing $1"
}

# 1. A prefix of its own: everything below it.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
  { cat "$scratch/install.log"; exit 1; }

expected=$(printf '%s\n' "${programs[@]}" | sort)
found=$(ls "$prefix/bin" 2>/dev/null | sort || true)
[ "$found" = "$expected" ] ||
  fail "bin/ holds [$(echo $found)], expected the programs [$(echo $expected)]"
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done

units="$prefix/lib/systemd/system"
for name in paged pipit; do
  unit="$units/vireo-$name.service"
  expect_file "$unit"
  [ -f "$unit" ] || continue
  grep -qx "ExecStart=$prefix/bin/$name" "$unit" || fail "$unit does not start $prefix/bin/$name"
  grep -qx "WorkingDirectory=/var/lib/vireo" "$unit" || fail "$unit: working directory"
  grep -qx "KillSignal=SIGTERM" "$unit" || fail "$unit: stop signal"
  grep -qx "Restart=on-failure" "$unit" || fail "$unit: restart"
  grep -qx "Environment=VIREO_PIPE_DIR=/run/vireo" "$unit" || fail "$unit: pipe folder"
  if grep -q "@" "$unit"; then fail "$unit keeps an unreplaced @VARIABLE@"; fi
done
grep -qx "RuntimeDirectory=vireo" "$units/vireo-paged.service" || fail "paged makes no /run/vireo"
grep -qx "SupplementaryGroups=dialout" "$units/vireo-paged.service" || fail "paged not in dialout"
# The modem's port may be any device: a setting that limits devices (also
# ProtectClock=, which implies a DeviceAllow= list) would shut it.
if grep -E "^(PrivateDevices|DevicePolicy|DeviceAllow|ProtectClock)=" "$units/vireo-paged.service"; then
  fail "vireo-paged.service limits devices: the serial port would be shut"
fi
grep -qx "After=network.target vireo-paged.service" "$units/vireo-pipit.service" ||
  fail "pipit does not start after paged"

expect_file "$prefix/etc/logrotate.d/vireo"
expect_file "$prefix/lib/sysusers.d/vireo.conf"
docs="$prefix/share/doc/vireo"
for f in README.md examples/page.ini examples/SNPP.INI examples/page.scr; do
  expect_file "$docs/$f"
done

if command -v systemd-analyze >/dev/null 2>&1; then
  # Offline check of the unit files; the vireo user need not exist here.
  if ! out=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no \
      "$units/vireo-paged.service" "$units/vireo-pipit.service" 2>&1); then
    fail "systemd-analyze verify: $out"
  elif [ -n "$out" ]; then
    fail "systemd-analyze verify warns: $out"
  fi
else
  echo "systemd-analyze not found: unit verification skipped"
fi

# 2. The installed programs work as the units run them: paged in a folder
# holding page.ini, on a pipe folder that exists already (mode 0755, as
# RuntimeDirectory= makes it), page on the same folder; SIGTERM ends paged
# with status 0 after it logged its end.
run="$scratch/run"
mkdir -p "$run/state" "$run/pipe"
chmod 755 "$run/pipe"
cp "$docs/examples/page.ini" "$run/state/"
(cd "$run/state" && VIREO_PIPE_DIR="$run/pipe" exec "$prefix/bin/paged" >"$run/paged.out" 2>&1) &
paged_pid=$!
trap 'kill "$paged_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 200); do
  [ -S "$run/pipe/PAGED" ] && break
  sleep 0.05
done
if listing=$(cd "$run/state" && VIREO_PIPE_DIR="$run/pipe" "$prefix/bin/page" -s 0); then
  grep -q "Total pages in NOW Queue: 0" <<<"$listing" || fail "page -s 0 printed: $listing"
else
  fail "the installed page got no answer from the installed paged: $listing"
fi
kill -TERM "$paged_pid" 2>/dev/null || true
status=0
wait "$paged_pid" || status=$?
[ "$status" -eq 0 ] || fail "paged ended with status $status on SIGTERM: $(cat "$run/paged.out")"
grep -q "Page server ended successfully" "$run/state/log.txt" 2>/dev/null ||
  fail "paged logged no orderly end in its working folder"

# 3. The system prefix /usr, staged with DESTDIR as a package build does:
# the units name /usr/bin, and the logrotate file goes to /etc, the only
# folder logrotate reads.
stage="$scratch/stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$scratch/install-usr.log" ||
  { cat "$scratch/install-usr.log"; exit 1; }
expect_file "$stage/etc/logrotate.d/vireo"
[ ! -e "$stage/usr/etc" ] || fail "files under /usr/etc, where nothing reads them"
grep -qx "ExecStart=/usr/bin/paged" "$stage/usr/lib/systemd/system/vireo-paged.service" ||
  fail "the /usr unit does not start /usr/bin/paged"
[ -x "$stage/usr/bin/paged" ] || fail "no /usr/bin/paged under DESTDIR"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "installed and checked: ${programs[*]}"
