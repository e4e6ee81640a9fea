#!/usr/bin/env bash
# compare_digests.sh NATIVE_DIGEST WINDOWS_DIGEST OUT_DIR PACK_FILE... -- EMULATOR...
#
# Runs the digest program of the native build and of the Windows build (under EMULATOR), each in its
# own build's bin folder on the packs of that build, and requires the two digests to be identical
# byte for byte, apart from lines marked '~' (cases that depend on the platform's math library).
# Exits 77 (skipped) when the native build has no digest program yet, unless
# SEMHOST_REQUIRE_NATIVE_DIGEST=1 asks for a failure instead.
set -euo pipefail

native="$(realpath -m "$1")"
windows="$(realpath -m "$2")"
out="$(realpath -m "$3")"
shift 3
packs=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
    packs+=("$1")
    shift
done
[[ "${1:-}" == "--" ]] && shift
emulator=("$@")

if [[ ! -x "$native" ]]; then
    echo "no native digest program at $native: build the release preset first (cmake --build --preset release)"
    [[ "${SEMHOST_REQUIRE_NATIVE_DIGEST:-0}" == 1 ]] && exit 1
    exit 77
fi
mkdir -p "$out"

run_digest()
{
    local name="$1"
    shift
    local program="${*: -1}"
    local log="$out/$name.log"
    if ! (cd "$(dirname "$program")" && "$@" --output "$out/$name.txt" "${packs[@]}") 2>"$log"; then
        echo "FAIL: the $name digest program failed:"
        cat "$log"
        return 1
    fi
    cat "$log"
}

run_digest native "$native"
run_digest windows "${emulator[@]}" "$windows"

grep -v '^~' "$out/native.txt" >"$out/native.compared"
grep -v '^~' "$out/windows.txt" >"$out/windows.compared"
excluded="$(grep -c '^~' "$out/native.txt" || true)"
cases="$(grep -c '^case ' "$out/native.compared" || true)"

if ! cmp -s "$out/native.compared" "$out/windows.compared"; then
    echo "FAIL: the native and the Windows digests differ (full digests in $out):"
    diff "$out/native.compared" "$out/windows.compared" | head -n 40 || true
    # Name the first case that differs.
    line="$(cmp "$out/native.compared" "$out/windows.compared" | sed -n 's/.* line \([0-9]*\).*/\1/p' || true)"
    if [[ -n "$line" ]]; then
        echo "first difference in: $(head -n "$line" "$out/native.compared" | grep '^case ' | tail -n 1)"
    fi
    exit 1
fi
[[ "$cases" -gt 0 ]] || { echo "FAIL: the digests hold no case at all"; exit 1; }
echo "ok: $cases cases identical in both builds ($(wc -c <"$out/native.compared") bytes); $excluded platform-math lines not compared"
