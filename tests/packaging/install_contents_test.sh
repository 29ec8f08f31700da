#!/bin/bash
# What the Debian packages' component installs put in place, stripped as
# CPack strips them: the bash completion of quern (and that it completes),
# the installer's desktop entry with its keywords and its scalable icon, the
# licence texts of the libraries compiled in, and no section lintian names.
# usage: install_contents_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

for component in quern installer; do
  DESTDIR="$work/root" cmake --install "$build" --component "$component" --prefix /usr --strip \
    >"$work/install-$component.log" || fail "the $component install failed"
done
root="$work/root/usr"

# The sections strip keeps and Debian's tools drop.
for program in quern pelora-installer; do
  [ -x "$root/bin/$program" ] || fail "$program is not installed"
  if readelf -S --wide "$root/bin/$program" | grep -qE '\] \.(comment|note) '; then
    fail "$program keeps a .comment or .note section"
  fi
done

# Debian's changelog lines stay within 80 columns (lintian).
for package in quern pelora-installer; do
  long="$(zcat "$root/share/doc/$package/changelog.gz" | awk 'length($0) > 80')"
  [ -z "$long" ] || fail "$package: a changelog line is longer than 80 columns: $long"
done

# The licences of CLI11 and nlohmann-json, whole, in both packages' copyright.
for package in quern pelora-installer; do
  copyright="$root/share/doc/$package/copyright"
  [ -f "$copyright" ] || fail "no copyright file for $package"
  grep -q '^License: BSD-3-clause$' "$copyright" || fail "$package: no BSD-3-clause licence text"
  grep -q 'Redistributions in binary form must reproduce the above copyright' "$copyright" ||
    fail "$package: the BSD-3-clause text is not whole"
  grep -q '^License: Expat$' "$copyright" || fail "$package: no Expat licence text"
  grep -q 'The above copyright notice and this permission notice shall be included' "$copyright" ||
    fail "$package: the Expat text is not whole"
  grep -q 'University of Cincinnati' "$copyright" || fail "$package: CLI11's notice is missing"
  grep -q 'Niels Lohmann' "$copyright" || fail "$package: nlohmann-json's notice is missing"
done

# The desktop entry and its icons, the scalable one among them.
if [ -d "$root/share/applications" ]; then
  desktop="$root/share/applications/pelora-installer.desktop"
  grep -q '^Keywords=.*install' "$desktop" || fail "the desktop entry has no Keywords"
  grep -q '^Keywords\[zh_CN\]=.*安装' "$desktop" || fail "the desktop entry has no Chinese Keywords"
  svg="$root/share/icons/hicolor/scalable/apps/pelora-installer.svg"
  [ -f "$svg" ] || fail "no scalable icon"
  grep -q '<svg' "$svg" || fail "the scalable icon is not an SVG"
  [ -f "$root/share/icons/hicolor/48x48/apps/pelora-installer.png" ] || fail "no 48x48 icon"
fi

# The completion is found by its command's name and completes options and their values.
completion="$root/share/bash-completion/completions/quern"
[ -f "$completion" ] || fail "no bash completion for quern"
bash -n "$completion" || fail "the completion does not parse"
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_words() {
    bash --norc --noprofile -c '
      source /usr/share/bash-completion/bash_completion
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _quern quern "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
  }
  complete_words quern --lim | grep -qx -- '--limit-rate' || fail "--lim does not complete to --limit-rate"
  complete_words quern --time | grep -qx -- '--timestamping' || fail "--time does not complete"
  mkdir -p "$work/cwd/folder"
  (cd "$work/cwd" && complete_words quern -d fol) | grep -qx 'folder' ||
    fail "-d does not complete a folder"
else
  echo "bash-completion is not installed: only the syntax was checked"
fi
echo "the component installs hold what the packages need"
