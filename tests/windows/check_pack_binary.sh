#!/usr/bin/env bash
# check_pack_binary.sh OBJDUMP PACK
#
# A pack shows its host exactly one symbol, MP_GetFactory, and needs nothing the host machine may not
# have. For a Windows DLL: the export table names MP_GetFactory and nothing else (no unnamed ordinal
# either), and every imported DLL is a Windows system DLL. For a Linux shared object: MP_GetFactory
# is the only defined dynamic symbol, and only the C and C++ runtimes are needed.
set -euo pipefail

objdump="$1"
pack="$2"
fail=0

complain()
{
    echo "FAIL: $(basename "$pack"): $*"
    fail=1
}

[[ -f "$pack" ]] || { echo "FAIL: $pack does not exist"; exit 1; }
format="$("$objdump" -f "$pack" | sed -n 's/.*file format \(.*\)$/\1/p')"
headers="$("$objdump" -p "$pack")"

case "$format" in
pei-x86-64)
    # Windows system DLLs only. The runtime, winpthreads included, is linked statically, so
    # KERNEL32 and msvcrt (the C runtime every Windows has) are all a pack may import; the MinGW
    # runtime DLLs (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) must never appear.
    allowed_dlls="kernel32.dll msvcrt.dll"

    exports="$(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
                    inside && /^[ \t]*$/ { inside = 0 }
                    inside { sub(/^[ \t]*\[[ 0-9]*\][ \t]*/, ""); print }' <<<"$headers" | LC_ALL=C sort)"
    address_entries="$(awk '/^[ \t]*Export Address Table[ \t]+[0-9a-fA-F]+$/ { print $NF; exit }' <<<"$headers")"
    [[ "$exports" == "MP_GetFactory" ]] ||
        complain "exports by name [$(tr '\n' ' ' <<<"$exports")], expected exactly MP_GetFactory"
    [[ -n "$address_entries" && $((16#$address_entries)) -eq 1 ]] ||
        complain "export address table holds ${address_entries:-no} entries, expected 1"

    imports="$(sed -n 's/^[ \t]*DLL Name: \(.*\)$/\1/p' <<<"$headers")"
    [[ -n "$imports" ]] || complain "imports no DLL at all (not a linked DLL?)"
    while read -r dll; do
        [[ -z "$dll" ]] && continue
        lower="$(tr '[:upper:]' '[:lower:]' <<<"$dll")"
        [[ " $allowed_dlls " == *" $lower "* ]] || complain "imports $dll, which is not a Windows system DLL"
    done <<<"$imports"
    ;;
elf64-x86-64)
    # Under the sanitizer build the sanitizer runtimes are needed as well.
    allowed_libs="libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1 libasan.so.8 libubsan.so.1"

    exports="$("$objdump" -T "$pack" | awk '/^[0-9a-f]+ / && $0 !~ /\*UND\*/ { print $NF }' | LC_ALL=C sort)"
    [[ "$exports" == "MP_GetFactory" ]] ||
        complain "defines dynamic symbols [$(tr '\n' ' ' <<<"$exports")], expected exactly MP_GetFactory"

    needed="$(awk '$1 == "NEEDED" { print $2 }' <<<"$headers")"
    while read -r lib; do
        [[ -z "$lib" ]] && continue
        [[ " $allowed_libs " == *" $lib "* ]] || complain "needs $lib, beyond the C and C++ runtimes"
    done <<<"$needed"
    ;;
*)
    complain "unexpected file format '$format'"
    ;;
esac

if [[ $fail -eq 0 ]]; then
    echo "ok: $(basename "$pack") ($format) exports only MP_GetFactory; imports: $(tr '\n' ' ' <<<"${imports:-${needed:-}}")"
fi
exit $fail
