# Sourced by scripts/test and scripts/demo: installs the Debian packages the
# build, the tests and the demo need, and nothing when all are present.

PELORA_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  libjsoncpp-dev nlohmann-json3-dev libcli11-dev libcpp-httplib-dev
  libgtk-3-dev libzip-dev libpugixml-dev zip fonts-wqy-microhei librsvg2-bin
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  nginx curl aria2 time xvfb xauth xdg-utils xsettingsd
  apache2 caddy squid python3
  dbus at-spi2-core python3-pyatspi gir1.2-atspi-2.0 weston
  gettext locales bash-completion
  glib-networking glib-networking-services gsettings-desktop-schemas libproxy1-plugin-webkit
)

# scripts/style: the layout and naming checks.
PELORA_STYLE_PACKAGES=(clang-format clang-tidy)

# Only scripts/package needs these (lintian is large): not part of every run.
PELORA_PACKAGING_PACKAGES=(dpkg-dev file gzip lintian man-db)

# Only bench/wan needs these: vde2 brings vde_switch and wirefilter, which
# shape the emulated link; axel is one of the clients it times.
PELORA_BENCH_WAN_PACKAGES=(vde2 axel iputils-ping iproute2 nginx openssl curl aria2 procps)

# The Windows cross build and its tests under Wine (scripts/win-deps, scripts/test --windows).
# dpkg-dev unpacks the dependencies' Debian source packages.
# icoutils makes the installer's icon and reads the resources of the built program;
# zip packs the window's skin archive.
# osslsigncode and openssl sign the programs (scripts/package --windows) and test that.
PELORA_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 dpkg-dev cmake ninja-build pkg-config icoutils zip
  nlohmann-json3-dev libcli11-dev googletest
  zlib1g-dev libssl-dev libcurl4-openssl-dev libjsoncpp-dev libpugixml-dev libzip-dev
  libcpp-httplib-dev
  osslsigncode openssl
)

pelora_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# pelora_ensure_locale NAME (such as en_US.UTF-8): generates the locale unless
# the C library has it already (the English tests run under it; a clean Debian
# machine has only C.UTF-8).
pelora_ensure_locale() {
  local name="$1"
  local wanted
  wanted="$(printf '%s' "$name" | sed 's/\.UTF-8$/.utf8/I')"
  locale -a 2>/dev/null | grep -qixF "$wanted" && return 0
  echo "Generating the locale $name"
  pelora_sudo localedef -i "${name%%.*}" -c -f UTF-8 "$name"
}

# pelora_install_deps [PACKAGE...]: the packages named, PELORA_PACKAGES when none.
pelora_install_deps() {
  local wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${PELORA_PACKAGES[@]}")
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  # A package's maintainer scripts must not start services (nginx would take
  # port 80): policy-rc.d answering 101 forbids it for the duration.
  local policy=/usr/sbin/policy-rc.d had_policy=0
  [ -e "$policy" ] && had_policy=1
  if [ $had_policy -eq 0 ]; then
    printf '#!/bin/sh\nexit 101\n' | pelora_sudo tee "$policy" >/dev/null
    pelora_sudo chmod 755 "$policy"
  fi
  local rc=0
  pelora_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq || rc=$?
  [ $rc -eq 0 ] && { pelora_sudo env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "${missing[@]}" || rc=$?; }
  [ $had_policy -eq 0 ] && pelora_sudo rm -f "$policy"
  # Should a service have started anyway, stop it: tests run their own servers
  # with private configs on free loopback ports.
  local service
  for service in nginx apache2 caddy squid; do
    pelora_sudo service "$service" stop >/dev/null 2>&1 || true
  done
  return $rc
}
