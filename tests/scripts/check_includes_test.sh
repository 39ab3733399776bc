#!/usr/bin/env bash
# scripts/check-includes.py on small trees of its own: each case lays out a
# few files with their #include lines and says how the check must end and a
# line its output must hold.
source "$(dirname "$0")/script_test_setup.sh"

# check NAME STATUS TEXT FILE:INCLUDE,INCLUDE... ...   (<name> for a system header)
check() {
  local name=$1 status=$2 text=$3
  shift 3
  local tree=$work/$name entry file include
  mkdir -p "$tree"
  for entry in "$@"; do
    file=${entry%%:*}
    mkdir -p "$tree/$(dirname "$file")"
    : >"$tree/$file"
    IFS=, read -ra includes <<<"${entry#*:}"
    for include in "${includes[@]}"; do
      case $include in
        '') ;;
        '<'*) echo "#include $include" >>"$tree/$file" ;;
        *) echo "#include \"$include\"" >>"$tree/$file" ;;
      esac
    done
  done
  local got=0
  python3 "$root/scripts/check-includes.py" "$tree" >"$tree.out" 2>&1 || got=$?
  if [ "$got" -ne "$status" ]; then
    fail "$name: exit $got, not $status"
  elif ! grep -qF -- "$text" "$tree.out"; then
    fail "$name: no line with '$text'"
  else
    return 0
  fi
  sed 's/^/    /' "$tree.out" >&2
}

check one-way 0 "7 units, none includes a higher layer, no circle, none above the platform" \
  platform/p.h:'<cstdint>' platform/linux/host.cpp:platform/p.h,'<poll.h>',platform/linux/w.h \
  platform/linux/w.h: box/b.h:'<string>' box/b.cpp:box/b.h,platform/p.h,'<cstdio>' \
  common/c.cpp:common/c.h,box/b.h common/c.h: tarvik/t.cpp:common/c.h \
  tests/x.cpp:tarvik/t.cpp,'<unistd.h>',platform/linux/w.h
check upward 1 "platform/p.cpp:1: platform/ includes box/b.h of a layer that is not below it" \
  platform/p.cpp:box/b.h box/b.h:
check host-folder-is-platform 1 "platform/ includes common/c.h" \
  platform/windows/host.cpp:common/c.h common/c.h:
check sibling-program 1 "veltar/ includes tarvik/t.h" veltar/v.cpp:tarvik/t.h tarvik/t.h:
check header-and-cpp-one-unit 1 "circle: platform/a -> platform/b -> platform/a" \
  platform/a.h: platform/a.cpp:platform/b.h platform/b.h: platform/b.cpp:platform/a.h
check circle-of-three-in-tests 1 "circle: tests/x -> tests/y -> tests/z -> tests/x" \
  tests/x.h:tests/y.h tests/y.h:tests/z.h tests/z.h:tests/x.h
check box-with-host-header 1 "box/b.cpp:2: box/ includes the host's <time.h>" \
  box/b.cpp:'<cinttypes>','<time.h>'
check box-with-host-path-header 1 "box/b.cpp:1: box/ includes the host's <sys/ioctl.h>" \
  box/b.cpp:'<sys/ioctl.h>'
check program-with-host-folder 1 "tarvik/t.cpp:1: tarvik/ includes platform/windows/w.h of one host" \
  tarvik/t.cpp:platform/windows/w.h platform/windows/w.h:
check missing-file 1 'link/l.cpp:1: "link/gone.h" is no file of the tree' link/l.cpp:link/gone.h
check folder-without-layer 1 "common/c.cpp:1: other/o.h is in no layer" \
  common/c.cpp:other/o.h other/o.h:

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "check_includes_test: every case ended as it must"
