#!/bin/sh
# bench_table_test.sh BENCH_TABLE: the closing table's rules on repetitions
# whose figures are known: which are kept, what the medians and the minimum
# are, and that a failed or unreadable result fails the table.
table=$1
dir=$(mktemp -d) || exit 2
trap 'rm -rf "$dir"' EXIT
fail=0
expect() {  # expect WHAT PATTERN FILE
  if ! grep -q -- "$2" "$3"; then
    echo "FAIL: $1: no line matching '$2' in:"
    cat "$3"
    fail=1
  fi
}
t=$(printf '\t')
# case, item, reference, then per repetition: case ns, reference ns, ratio,
# fastest case slice, fastest reference slice.
cat >"$dir/runs" <<ROWS
spells${t}x${t}ref A${t}100${t}100${t}1.00${t}90${t}95
spells${t}x${t}ref A${t}150${t}100${t}1.50${t}92${t}94
spells${t}x${t}ref A${t}102${t}101${t}1.01${t}91${t}96
spells${t}x${t}ref A${t}101${t}130${t}0.78${t}93${t}97
spells${t}x${t}ref A${t}104${t}102${t}1.02${t}94${t}98
scatter${t}x${t}ref B${t}100${t}50${t}2.0${t}80${t}40
scatter${t}x${t}ref B${t}130${t}50${t}2.6${t}80${t}40
scatter${t}x${t}ref B${t}160${t}50${t}3.2${t}80${t}40
scatter${t}x${t}ref B${t}200${t}50${t}4.0${t}80${t}40
broken${t}x${t}ref C${t}100${t}100${t}1.0${t}90${t}90
broken${t}x${t}ref C${t}FAILED
ROWS
"$table" "$dir/runs" >"$dir/out"
status=$?
[ $status -eq 1 ] || { echo "FAIL: a failed comparison gave status $status, not 1"; fail=1; }
# Slowed by over 10% on either side: out, while the less slowed half stays.
expect "spells left out" "^spells .* 1\.010  0\.957  3 of 5" "$dir/out"
# Every repetition slowed: the less slowed half (2.0, 2.6), not the quickest alone.
expect "the less slowed half kept" "^scatter .* 2\.300  2\.000  2 of 4" "$dir/out"
expect "a failure shown" "^broken  *FAILED" "$dir/out"

printf 'spells\tx\tref A\t100\tfast\t1\t1\t1\n' >"$dir/bad"
"$table" "$dir/bad" >"$dir/out" 2>&1
status=$?
[ $status -eq 2 ] || { echo "FAIL: a malformed line gave status $status, not 2"; fail=1; }
expect "a malformed line named" "not a result line" "$dir/out"
# ... and taken for nothing: no row, failed or otherwise, made of it.
if grep -q "^spells " "$dir/out"; then
  echo "FAIL: a malformed line made a row:"
  cat "$dir/out"
  fail=1
fi
[ $fail -eq 0 ] && echo "bench_table: all checks passed"
exit $fail
