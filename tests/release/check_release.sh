#!/usr/bin/env bash
# check_release.sh DIST WORK WINE_PREFIX
#
# Uses a release as its users would: DIST holds what scripts/release wrote, WORK its work folder (for
# the Windows build of semhost-validate), WINE_PREFIX the Wine prefix to run it in.
#
# - the checksums hold;
# - the package's dependencies are installed on this machine, and the package unpacked into a
#   throwaway root runs from there: `semhost list OrvexDSPModules` finds the installed packs by bare
#   name, one module renders, the manual page formats, lv2ls finds the bundle;
# - the Windows zip's packs export only MP_GetFactory and load under Wine through semhost-validate;
# - the LV2 tarball, unpacked alone, passes lv2_validate and lists every plug-in.
set -uo pipefail

dist="$(realpath "$1")"
work="$(realpath "$2")"
wine_prefix="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail=0
complain()
{
    echo "FAIL: $*"
    fail=1
}

zip="$(cd "$dist" && ls orvex-wq-packs-*-windows-x64.zip)"
deb="$(cd "$dist" && ls semhost_*_amd64.deb)"
tarball="$(cd "$dist" && ls orvex-dsp-lv2-*-linux-x86_64.tar.gz)"
version="${deb#semhost_}"
version="${version%_amd64.deb}"

(cd "$dist" && sha256sum --check --quiet SHA256SUMS) && echo "ok: SHA256SUMS holds" || complain "SHA256SUMS does not hold"

# The package. Every dependency is met by what this machine has installed.
depends="$(dpkg-deb --field "$dist/$deb" Depends)"
while read -r dependency; do
    [[ -z "$dependency" ]] && continue
    name="${dependency%% *}"
    installed="$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null)" || { complain "depends on $name, which is not installed"; continue; }
    if [[ "$dependency" =~ \(\>=\ ([^\)]*)\) ]]; then
        dpkg --compare-versions "$installed" ge "${BASH_REMATCH[1]}" ||
            complain "depends on $dependency; $installed is installed"
    fi
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//')
echo "ok: dependencies met: $depends"

installed="$scratch/root"
dpkg-deb -x "$dist/$deb" "$installed"
semhost="$installed/usr/bin/semhost"
[[ "$("$semhost" --version)" == "semhost $version" ]] || complain "semhost --version says '$("$semhost" --version)'"
[[ "$("$installed/usr/bin/semhost-validate" --version)" == "semhost-validate $version" ]] ||
    complain "semhost-validate --version is wrong"
for pack in OrvexDSPModules:14 WQ-GUI:29; do
    listed="$(cd "$scratch" && "$semhost" list "${pack%:*}" | grep -c -v $'^\t')" ||
        complain "installed semhost list ${pack%:*} failed"
    [[ "$listed" == "${pack#*:}" ]] || complain "installed semhost list ${pack%:*}: $listed modules"
done
echo "ok: installed semhost $version lists OrvexDSPModules and WQ-GUI by bare name"
(cd "$scratch" && "$semhost" run OrvexDSPModules NoiseGen --length 4800 --out Output=noise.wav) &&
    [[ -s "$scratch/noise.wav" ]] && echo "ok: installed semhost renders NoiseGen" ||
    complain "installed semhost cannot render NoiseGen"
man_warnings="$(zcat "$installed/usr/share/man/man1/semhost.1.gz" | groff -man -Tutf8 -ww -z 2>&1)"
[[ -z "$man_warnings" ]] || complain "the installed manual page: $man_warnings"
# Every plug-in the bundle's manifest names, and each of the 14 modules among them.
listed_plugins()
{
    local found
    found="$(LV2_PATH="$1" lv2ls | grep '^urn:orvex:OrvexDSPModules:')"
    local described
    described="$(grep -c '^    a lv2:Plugin ;' "$1/orvex-dsp.lv2/manifest.ttl")"
    [[ "$(grep -c . <<<"$found")" == "$described" ]] || { echo "lv2ls lists $(grep -c . <<<"$found") of $described"; return 1; }
    local module
    for module in AudioBuffer AudioBuffer2 DC_Blocker Derivator Freezer Glider Glider2 Integrator Memory/Reset MinMax \
        MinMaxIndex NoiseGen "OFF Delay" "Special Delay"; do
        uri="urn:orvex:OrvexDSPModules:$(sed 's|/|%2F|g; s| |%20|g' <<<"$module")"
        grep -qxF "$uri" <<<"$found" || { echo "lv2ls does not list $module"; return 1; }
    done
    echo "$described"
}
lv2dir="$(dirname "$(find "$installed/usr/lib" -type d -name orvex-dsp.lv2)")"
if plugins="$(listed_plugins "$lv2dir")"; then
    echo "ok: lv2ls finds the installed bundle's $plugins plug-ins in ${lv2dir#"$installed"}"
else
    complain "installed bundle: $plugins"
fi

# The Windows zip.
unzip -q "$dist/$zip" -d "$scratch/zip"
packs="$scratch/zip/${zip%.zip}"
for pack in OrvexDSPModules WQ-GUI; do
    bash "$root/tests/windows/check_pack_binary.sh" x86_64-w64-mingw32-objdump "$packs/$pack.sem" || fail=1
    grep -q "^{ \"version\": \"$version\"," "$packs/$pack.json" || complain "$pack.json does not carry $version"
    "$root/scripts/wine-run" --prefix "$wine_prefix" "$work/windows/bin/semhost-validate.exe" "$packs/$pack.sem" \
        --seed 1 --check 1 >"$scratch/validate.log" 2>&1 &&
        echo "ok: $pack.sem of the zip loads under Wine: $(tail -n 1 "$scratch/validate.log")" ||
        { complain "$pack.sem of the zip under Wine:"; cat "$scratch/validate.log"; }
done

# The LV2 tarball, alone.
mkdir -p "$scratch/lv2"
tar -xzf "$dist/$tarball" -C "$scratch/lv2"
if LV2_PATH="$scratch/lv2" lv2_validate "$scratch"/lv2/orvex-dsp.lv2/*.ttl >"$scratch/lv2_validate.log" 2>&1; then
    echo "ok: the tarball's bundle passes lv2_validate"
else
    complain "lv2_validate:"
    cat "$scratch/lv2_validate.log"
fi
plugins="$(listed_plugins "$scratch/lv2")" || complain "the tarball's bundle: $plugins"

echo "the archives:"
for file in "$zip" "$deb" "$tarball"; do
    echo "  $file: $(stat -c %s "$dist/$file") bytes"
done
exit $fail
