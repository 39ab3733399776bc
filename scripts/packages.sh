# Sourced by the scripts: the packages of scripts/packages.txt that a script
# needs, checked and installed.
#
#   require_packages GROUP...  installs what those groups lack (apt-get, with
#                              sudo when not root), then ends the script with 1,
#                              naming each thing still missing and its package.
#
# TARVIK_INSTALL=no: nothing is installed; what is missing is named and the
# script ends with 1 all the same (a machine where nothing may be installed).
# Uses only bash itself, so that it works where the tools are missing.

packages_file=${BASH_SOURCE[0]%/*}/packages.txt

# One "package check" line for each package of the groups whose check fails.
missing_packages() {
  local package check groups group wanted
  while read -r package check groups; do
    [[ -z $package || $package == "#"* ]] && continue
    wanted=no
    for group in "$@"; do
      [[ " $groups " == *" $group "* ]] && wanted=yes
    done
    [[ $wanted == yes ]] || continue
    if [[ $check == /* ]]; then
      compgen -G "$check" >/dev/null && continue
    else
      type -P "$check" >/dev/null && continue
    fi
    echo "$package $check"
  done <"$packages_file"
  return 0
}

require_packages() {
  local missing package check names=()
  missing=$(missing_packages "$@")
  [[ -z $missing ]] && return 0
  while read -r package check; do names+=("$package"); done <<<"$missing"
  if [[ ${TARVIK_INSTALL:-yes} != no ]]; then
    local sudo=()
    [[ $EUID -eq 0 ]] || sudo=(sudo)
    echo "Installing ${names[*]}" >&2
    if "${sudo[@]}" apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
        --no-install-recommends "${names[@]}"; then
      hash -r
      missing=$(missing_packages "$@")
      [[ -z $missing ]] && return 0
    else
      echo "apt-get could not install them." >&2
    fi
    names=()
    while read -r package check; do names+=("$package"); done <<<"$missing"
  fi
  while read -r package check; do
    if [[ $check == /* ]]; then
      echo "missing: $check (package $package)" >&2
    else
      echo "missing: the command $check (package $package)" >&2
    fi
  done <<<"$missing"
  echo "Install them with: sudo apt-get install ${names[*]}" >&2
  exit 1
}
