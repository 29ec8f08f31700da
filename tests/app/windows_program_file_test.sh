#!/usr/bin/env bash
# pelora-installer.exe as a Windows program file: a GUI program importing only
# system DLLs, with its manifest (as invoker, per-monitor DPI aware, long
# paths, Windows 10/11), icon group 103 (16, 32, 48 and 256 pixels) and a
# version resource naming the project's version.
#   windows_program_file_test.sh EXE OBJDUMP WRESTOOL VERSION ICOTOOL
set -euo pipefail

exe="$1"
objdump="$2"
wrestool="$3"
version="$4"
icotool="$5"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/pelora-exe-file.XXXXXX")"
trap 'rm -rf "$work"' EXIT

headers="$("$objdump" -p "$exe")"
grep -Eq '^Subsystem[[:space:]]+0+2[[:space:]]+\(Windows GUI\)' <<<"$headers" ||
  fail "not a GUI-subsystem program"
# Everything is linked in statically: no MinGW runtime DLL may be needed.
dlls="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)"
[ -n "$dlls" ] || fail "no imports listed"
while IFS= read -r dll; do
  case "$dll" in
    kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll | ws2_32.dll | \
      crypt32.dll | bcrypt.dll | winhttp.dll | msvcrt.dll | ntdll.dll | shlwapi.dll | \
      iphlpapi.dll | secur32.dll | userenv.dll | gdi32.dll | oleaut32.dll | gdiplus.dll | \
      comctl32.dll | oleacc.dll | imm32.dll | api-ms-win-*.dll) ;;
    *) fail "imports $dll, not a system DLL" ;;
  esac
done <<<"$dlls"

"$wrestool" -x --raw --type=24 --name=1 "$exe" >"$work/manifest.xml"
python3 - "$work/manifest.xml" <<'PY' || fail "the manifest is not as it should be"
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
def find_all(local):
    return [e for e in root.iter() if e.tag.split('}')[-1] == local]
def only_text(local):
    found = find_all(local)
    assert len(found) == 1, f"{local}: {len(found)} elements"
    return (found[0].text or '').strip()
level = find_all('requestedExecutionLevel')
assert len(level) == 1 and level[0].get('level') == 'asInvoker', 'execution level'
assert level[0].get('uiAccess') == 'false', 'uiAccess'
assert only_text('dpiAwareness') == 'PerMonitorV2, PerMonitor', 'dpiAwareness'
assert only_text('dpiAware') == 'true/pm', 'dpiAware'
assert only_text('longPathAware') == 'true', 'longPathAware'
oses = {e.get('Id').lower() for e in find_all('supportedOS')}
assert oses == {'{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'}, oses
PY

"$wrestool" -x --type=group_icon --name=103 "$exe" >"$work/icon.ico"
sizes="$("$icotool" -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')"
[ "$sizes" = "16 32 48 256 " ] || fail "icon 103 holds sizes '$sizes'"

"$wrestool" -x --raw --type=16 "$exe" >"$work/version.res"
python3 - "$work/version.res" "$version" <<'PY' || fail "the version resource is not as it should be"
import struct
import sys

data = open(sys.argv[1], 'rb').read()
want = sys.argv[2]
# VS_FIXEDFILEINFO: its signature, then the file and product versions.
at = data.find(struct.pack('<I', 0xFEEF04BD))
assert at >= 0, 'no fixed file info'
_, _, fms, fls, pms, pls = struct.unpack_from('<6I', data, at)
numbers = [int(n) for n in want.split('.')] + [0]
assert [fms >> 16, fms & 0xFFFF, fls >> 16, fls & 0xFFFF] == numbers[:4], 'FILEVERSION'
assert [pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF] == numbers[:4], 'PRODUCTVERSION'
text = data.decode('utf-16-le', errors='replace')
for key in ('FileVersion', 'ProductVersion'):
    at = text.find(key)
    assert at >= 0, key
    value = text[at + len(key):].lstrip('\0').split('\0', 1)[0]
    assert value == want, f'{key} is {value!r}'
assert 'OriginalFilename' in text and 'pelora-installer.exe' in text, 'OriginalFilename'
PY

echo "pelora-installer.exe: GUI program, system DLLs only ($(tr '\n' ' ' <<<"$dlls")), manifest, icon 103 ($sizes), version $version"
