# shellcheck shell=bash
# shellcheck disable=SC2154  # jobs, sign_password, key_settings, unsigned_test: set by scripts/package
# scripts/package --windows, sourced by it after its options are read
# (build_dir, jobs, from_build, dist; the password in sign_password and
# sign_password_set; the release key's CMake settings in key_settings, and
# unsigned_test for a marked test package). Builds or takes the Windows programs, signs them,
# verifies the signatures, checks that the signed programs run, and only then
# puts them into the dist folder.

[ -n "$build_dir" ] || build_dir=build-win-pkg
[ -n "$dist" ] || dist="$build_dir/dist"
# A test package's files say so in their names.
mark=""
[ "$unsigned_test" -eq 0 ] || mark="-unsigned-test"
installer_exe="PeloraInstaller$mark.exe"
quern_exe="quern$mark.exe"
program_url="${PELORA_SIGN_URL:-https://pelora.example}"
timestamp_url="${PELORA_SIGN_TIMESTAMP_URL-}"
p12="${PELORA_SIGN_PKCS12-}"
cert="${PELORA_SIGN_CERT-}"
key="${PELORA_SIGN_KEY-}"
password_file="${PELORA_SIGN_PASSWORD_FILE-}"
ca="${PELORA_SIGN_CA-}"
tsa_ca="${PELORA_SIGN_TSA_CA-}"

fail() {
  echo "scripts/package: $*" >&2
  exit 1
}

# The certificate's settings are checked before anything is built.
[ -z "$p12" ] || [ -z "$cert$key" ] || fail "give PELORA_SIGN_PKCS12 or PELORA_SIGN_CERT with PELORA_SIGN_KEY, not both"
if { [ -n "$cert" ] && [ -z "$key" ]; } || { [ -z "$cert" ] && [ -n "$key" ]; }; then
  fail "PELORA_SIGN_CERT and PELORA_SIGN_KEY go together"
fi
[ -z "$sign_password_set" ] || [ -z "$password_file" ] ||
  fail "give PELORA_SIGN_PASSWORD or PELORA_SIGN_PASSWORD_FILE, not both"
test_signing=0
if [ -z "$p12$cert" ]; then
  [ -z "$sign_password_set$password_file$ca" ] ||
    fail "a password or PELORA_SIGN_CA without a certificate (PELORA_SIGN_PKCS12 or PELORA_SIGN_CERT)"
  test_signing=1
fi
[ -n "$timestamp_url" ] || [ -z "$tsa_ca" ] || fail "PELORA_SIGN_TSA_CA without PELORA_SIGN_TIMESTAMP_URL"
# Another tree's programs carry whatever key that tree was built with.
if [ -n "$from_build" ]; then
  tree_key="$(sed -n 's/^PELORA_PACKAGE_KEY:FILEPATH=//p' "$from_build/CMakeCache.txt" 2>/dev/null || true)"
  if [ "$unsigned_test" -eq 0 ] && [ -z "$tree_key" ]; then
    fail "$from_build was built without a release key (PELORA_PACKAGE_KEY); --unsigned-test makes a marked test package of it"
  fi
  if [ "$unsigned_test" -eq 1 ] && [ -n "$tree_key" ]; then
    fail "--unsigned-test, but $from_build was built with the release key $tree_key"
  fi
fi
for f in "$p12" "$cert" "$key" "$password_file" "$ca" "$tsa_ca"; do
  if [ -n "$f" ] && ! { [ -f "$f" ] && [ -r "$f" ]; }; then fail "cannot read the file $f"; fi
done
# A real certificate is verified against its CA: the maker's, else the system's roots.
[ $test_signing -eq 1 ] || [ -n "$ca" ] || ca=/etc/ssl/certs/ca-certificates.crt
# A timestamp, when asked for, must verify too: against the maker's TSA root or the system's.
[ -z "$timestamp_url" ] || [ -n "$tsa_ca" ] || tsa_ca=/etc/ssl/certs/ca-certificates.crt

loud_test_notice() {
  echo "**********************************************************************"
  echo "* SIGNED FOR TESTING ONLY: no certificate was given, so the programs *"
  echo "* carry a throwaway self-signed certificate that no Windows trusts.  *"
  echo "* Do not publish them; see the README for signing with a real one.   *"
  echo "**********************************************************************"
}
[ $test_signing -eq 0 ] || loud_test_notice

pelora_install_deps "${PELORA_WINDOWS_PACKAGES[@]}"
source packaging/windows/authenticode.sh
strip_tool="$(command -v x86_64-w64-mingw32-strip)" || fail "x86_64-w64-mingw32-strip is missing"

# Outputs of an earlier run go first: a failed run leaves no files that look
# like this run's.
mkdir -p "$dist"
rm -f "$dist/PeloraInstaller.exe" "$dist/quern.exe" "$dist/PeloraInstaller-unsigned-test.exe" \
  "$dist/quern-unsigned-test.exe" "$dist/TEST-SIGNED.txt"

if [ -n "$from_build" ]; then
  bin="$from_build/bin"
  wine_tree="$from_build"
else
  prefix="$(scripts/win-deps --jobs "$jobs" | tail -n 1)"
  # The packages hold no tests; sanitizers and fuzzing stay off whatever the cache says.
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DPELORA_WIN_DEPS="$prefix" \
    -DPELORA_BUILD_TESTS=OFF -DPELORA_SANITIZE= -DPELORA_FUZZ=OFF -DPELORA_WERROR=OFF \
    "${key_settings[@]}"
  cmake --build "$build_dir" -j "$jobs" --target pelora-installer quern
  bin="$build_dir/bin"
  wine_tree="$build_dir"
fi
for program in pelora-installer.exe quern.exe; do
  [ -f "$bin/$program" ] || fail "$bin/$program was not built"
done

# Everything secret or unfinished lives in a private folder that goes at exit.
work="$(mktemp -d)"
export PELORA_WINEPREFIX
PELORA_WINEPREFIX="$(realpath -m "$wine_tree")/wine"
cleanup() {
  rm -rf "$work"
  rm -f "$dist/.part-$installer_exe" "$dist/.part-$quern_exe"
  scripts/wine-run --stop || true
}
trap cleanup EXIT

if [ $test_signing -eq 1 ]; then
  authenticode_make_test_cert "$work"
  credential=(-certs "$work/test-cert.pem" -key "$work/test-key.pem")
  ca="$work/test-cert.pem"
elif [ -n "$p12" ]; then
  credential=(-pkcs12 "$p12")
else
  credential=(-certs "$cert" -key "$key")
fi

# sign_one IN OUT NAME: the password, if any, reaches osslsigncode through a
# pipe of its own for each call (a pipe is read once).
sign_one() {
  if [ -n "$sign_password_set" ]; then
    authenticode_sign "$1" "$2" "$3" "$program_url" "$timestamp_url" "${credential[@]}" \
      -readpass <(printf '%s' "$sign_password")
  elif [ -n "$password_file" ]; then
    authenticode_sign "$1" "$2" "$3" "$program_url" "$timestamp_url" "${credential[@]}" \
      -readpass "$password_file"
  else
    authenticode_sign "$1" "$2" "$3" "$program_url" "$timestamp_url" "${credential[@]}"
  fi
}

# The installer's channel comes from its file name: PeloraInstaller.exe is
# the default channel's copy.
mkdir "$work/unsigned" "$work/signed"
cp "$bin/pelora-installer.exe" "$work/unsigned/$installer_exe"
cp "$bin/quern.exe" "$work/unsigned/$quern_exe"
# Symbols are no use to the user; the signature covers the stripped file.
"$strip_tool" --strip-unneeded "$work/unsigned/$installer_exe" "$work/unsigned/$quern_exe"
sign_one "$work/unsigned/$installer_exe" "$work/signed/$installer_exe" "Pelora动态壁纸 安装程序"
sign_one "$work/unsigned/$quern_exe" "$work/signed/$quern_exe" "quern"

# The checks read the very files that are published: the copies in the dist
# folder, under names that end in .exe so Wine runs them, renamed at the end.
for program in "$installer_exe" "$quern_exe"; do
  cp "$work/signed/$program" "$dist/.part-$program"
done
for program in "$installer_exe" "$quern_exe"; do
  if ! report="$(authenticode_verify "$dist/.part-$program" "$ca" "$tsa_ca")"; then
    printf '%s\n' "$report" >&2
    fail "the signature of $program does not verify against $ca"
  fi
  echo "$program: signature verified against $ca${tsa_ca:+, its timestamp against $tsa_ca}"
done

# The signed files still run (under Wine): quern prints its version, the
# installer its usage.
version="$(scripts/wine-run "$dist/.part-$quern_exe" --version </dev/null | tr -d '\r')" ||
  fail "the signed $quern_exe does not run"
case "$version" in
  "quern "*) echo "quern.exe runs: $version" ;;
  *) fail "the signed quern.exe printed no version: $version" ;;
esac
usage="$(scripts/wine-run "$dist/.part-$installer_exe" -help </dev/null | tr -d '\r')" ||
  fail "the signed PeloraInstaller.exe does not run"
case "$usage" in
  "usage: pelora-installer "*) echo "PeloraInstaller.exe runs: ${usage%%$'\n'*}" ;;
  *) fail "the signed PeloraInstaller.exe printed no usage: $usage" ;;
esac

for program in "$installer_exe" "$quern_exe"; do
  mv -f "$dist/.part-$program" "$dist/$program"
done
if [ $test_signing -eq 1 ]; then
  printf '%s\n' "PeloraInstaller.exe and quern.exe here are signed with a throwaway test" \
    "certificate: for testing only, never for publishing." >"$dist/TEST-SIGNED.txt"
  loud_test_notice
fi
echo "Signed programs:"
for program in "$installer_exe" "$quern_exe"; do
  echo "  $(realpath "$dist/$program")"
done
