# Shell functions of the install tests, sourced by install-check and
# deb-check after they set $step.

fail() {
  echo "$(basename "$0") $step: $*" >&2
  exit 1
}

# consumer_cmake SOURCE BUILD [CMAKE-ARG...]: configures and builds a
# consumer project.
consumer_cmake() {
  s=$1; b=$2; shift 2
  cmake -S "$s" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" ||
    fail "configuring $s failed"
  cmake --build "$b" || fail "building $s failed"
}

# machine_of FILE: the machine(s) of an ELF file or archive, as readelf names them.
machine_of() {
  readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p' | sort -u
}

# check_udpnote OUTDIR PROGRAM [RUNNER...]: udpnote sends three notes to
# itself, over 127.0.0.1 and ::1; each must come back, in order. RUNNER runs
# a program of another architecture (an emulator); empty runs it directly.
check_udpnote() {
  outdir=$1; program=$2; shift 2
  # Its command line: the usage on request, status 2 for what it does not take.
  "$@" "$program" --help >"$outdir/udpnote-help.out" 2>&1 ||
    { cat "$outdir/udpnote-help.out"; fail "udpnote --help failed"; }
  grep -q '^usage: udpnote \[PORT \[4|6\]\]$' "$outdir/udpnote-help.out" || fail "udpnote --help: no usage"
  for bad in "--bogus" "0 5" "0 4 extra"; do
    # shellcheck disable=SC2086
    if "$@" "$program" $bad >"$outdir/udpnote-bad.out" 2>&1; then status=0; else status=$?; fi
    [ "$status" = 2 ] || fail "udpnote $bad: status $status, not 2"
  done
  for family in 4 6; do
    if [ $family = 6 ] && [ ! -e /proc/net/if_inet6 ]; then
      echo "no IPv6 on this machine: udpnote over ::1 not run"
      continue
    fi
    out=$outdir/udpnote-$family.out
    "$@" "$program" 0 $family >"$out" 2>&1 || { cat "$out"; fail "udpnote $family failed"; }
    cat "$out"
    got=$(grep '^Received: ' "$out" | tr '\n' '|')
    [ "$got" = "Received: first note|Received: second note|Received: third note|" ] ||
      fail "udpnote over IPv$family: notes did not come back in order"
  done
}
