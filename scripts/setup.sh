# Installs what a fresh Debian machine lacks to build and test korrin.
# Sourced by the other scripts; runs apt-get only when a package is missing,
# without the packages that are only recommended, and prints one line for
# what it installs (apt-get's own output only when it fails).
korrin_need() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
    echo "Installing:$missing"
    korrin_apt_log="$(mktemp)"
    # shellcheck disable=SC2086
    if ! { $sudo apt-get update -q &&
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
    } >"$korrin_apt_log" 2>&1; then
      cat "$korrin_apt_log" >&2
      rm -f "$korrin_apt_log"
      echo "apt-get could not install:$missing" >&2
      return 1
    fi
    rm -f "$korrin_apt_log"
  fi
}
