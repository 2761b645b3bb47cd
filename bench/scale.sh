#!/usr/bin/env bash
# Scale check (by hand, not in CI): brv on a generated script of at least
# 5 GiB runs to completion, writes exactly the right output, prints the true
# offset of its last step (past 2^32) as its last progress number, and stays
# within 2.25 times the input plus a few MiB of resident memory.
#   bash bench/scale.sh            # 5 GiB in build-scale/
#   GIB=8 DIR=/big/disk bash bench/scale.sh
# Needs about twice the input in free disk space; removes its files at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
gib=${GIB:-5}
dir=${DIR:-$root/build-scale}
brv=$root/build/brv

if [ ! -x /usr/bin/time ]; then
  sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update && $sudo apt-get install -y time
fi
cmake --workflow --preset release >/dev/null
mkdir -p "$dir"
trap 'rm -f "$dir"/big.* "$dir"/block.* "$dir"/two.* "$dir"/peak "$dir"/status' EXIT

# The input is one block of about 1 MiB, a real little script over and over.
# The block leaves every flag clear at its end, so each copy compacts alike;
# that is checked on two copies before it is relied on.
block=$dir/block.js
: > "$block"
while [ "$(stat -c %s "$block")" -lt $((1 << 20)) ]; do cat "$root/examples/script.js" >> "$block"; done
blockLength=$(stat -c %s "$block")
"$brv" "$block" "$dir/block.out" > "$dir/block.progress"
lastInBlock=$(tr '\r' '\n' < "$dir/block.progress" | tail -n 1)
cat "$block" "$block" > "$dir/two.js"
"$brv" "$dir/two.js" "$dir/two.out" > "$dir/two.progress"
cmp -s "$dir/two.out" <(cat "$dir/block.out" "$dir/block.out") || { echo "two blocks do not compact as two copies of one"; exit 1; }
[ "$(tr '\r' '\n' < "$dir/two.progress" | tail -n 1)" = $((blockLength + lastInBlock)) ] || { echo "two blocks' last offset is off"; exit 1; }

copies=$(( (gib << 30) / blockLength + 1 ))
for ((i = 0; i < copies; i += 64)); do
  n=$(( copies - i < 64 ? copies - i : 64 ))
  for ((k = 0; k < n; k++)); do cat "$block"; done
done > "$dir/big.js"
length=$(stat -c %s "$dir/big.js")
echo "input: $length bytes ($copies copies of a $blockLength-byte block)"

start=$(date +%s%N)
last=$( { /usr/bin/time -f %M -o "$dir/peak" "$brv" "$dir/big.js" "$dir/big.out"; echo "status $?" > "$dir/status"; } \
        | tail -c 64 | tr '\r' '\n' | tail -n 1)
milliseconds=$(( ($(date +%s%N) - start) / 1000000 ))
status=$(cat "$dir/status")
peakKiB=$(cat "$dir/peak")

expectedLast=$(( (copies - 1) * blockLength + lastInBlock ))
expectedSum=$(for ((i = 0; i < copies; i++)); do cat "$dir/block.out"; done | sha256sum | cut -d' ' -f1)
actualSum=$(sha256sum < "$dir/big.out" | cut -d' ' -f1)
limitKiB=$(( length * 225 / 100 / 1024 + 8 * 1024 ))

echo "brv: $status, ${milliseconds} ms, output $(stat -c %s "$dir/big.out") bytes"
echo "last progress number: $last (expected $expectedLast; 2^32 = 4294967296)"
echo "output sha256: $actualSum (expected $expectedSum)"
echo "peak resident: $((peakKiB / 1024)) MiB (limit 2.25 x input + 8 MiB = $((limitKiB / 1024)) MiB; input $((length >> 20)) MiB)"
ok=1
[ "$status" = "status 0" ] || ok=0
[ "$last" = "$expectedLast" ] || ok=0
[ "$last" -gt 4294967296 ] || ok=0
[ "$actualSum" = "$expectedSum" ] || ok=0
[ "$peakKiB" -le "$limitKiB" ] || ok=0
[ $ok = 1 ] && echo "scale check passed" || { echo "scale check FAILED"; exit 1; }
