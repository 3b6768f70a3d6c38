# Sourced: a Wine prefix and a display for running Tavik and its tests.
#   wine_env_start PREFIX LOG  boots PREFIX (made on first use) and, when no
#                              display is set, starts Xvfb
#   wine_env_stop              stops the prefix's wineserver and that Xvfb
# With TAVIK_RESERVED_PORTS set (comma-separated), the prefix's wineserver
# refuses those ports to every program, as Windows does for an excluded
# port range.

# ANSI code page 936; TAVIK_LOCALE boots a prefix under another locale.
export LC_ALL=${TAVIK_LOCALE:-zh_CN.UTF-8}
export WINEDEBUG=-all
export WINEARCH=win64       # Debian's wine runs 32-bit programs in a 64-bit prefix

_tavik_xvfb_pid=""

wine_env_start() {
  export WINEPREFIX=$1
  local log=$2
  mkdir -p "$(dirname "$log")" "$WINEPREFIX"
  if [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display itself and says which once it is ready, so
    # two runs on one machine never take the same number.
    local shown n="" i
    shown=$(mktemp)
    # In the prefix's network, where it has one of its own (TAVIK_NETNS): its
    # programs reach the display there, by its abstract socket, whatever
    # happens to the socket files that every display shares in /tmp.
    ${TAVIK_NETNS:+ip netns exec "$TAVIK_NETNS"} Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
      3>"$shown" >>"$log" 2>&1 &
    _tavik_xvfb_pid=$!
    # It writes its number once it is ready; on a busy machine, with others
    # starting beside it, that can take a while: waited for as long as it runs.
    for i in $(seq 1200); do
      n=$(head -n1 "$shown" 2>/dev/null || true)
      [ -n "$n" ] && break
      kill -0 "$_tavik_xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    rm -f "$shown"
    [ -n "$n" ] || { echo "wine-env: Xvfb did not start (see $log)" >&2; return 1; }
    export DISPLAY=":$n"
  fi
  # Boot before anything else runs in the prefix, with its output in the log:
  # Wine's background services must not inherit a caller's output pipe.
  # mscoree and mshtml stay off so the boot never asks to install anything.
  _tavik_boot "$log" || return 1
  local again=""
  # All windows on one virtual desktop: without a window manager, Wine
  # waits about two seconds for every top-level X window it hides. Read when
  # the desktop is made, so a new prefix boots a second time.
  if ! grep -q '^"Desktop"="Default"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >>"$log" 2>&1 </dev/null
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >>"$log" 2>&1 </dev/null
    again=1
  fi
  # Wine draws the caption buttons with its own Marlett font, which this
  # packaging does not offer to the prefix: without it the buttons show
  # letters ("0 1 r"). Fonts in the prefix's own folder are loaded at boot.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ ! -e "$fonts/marlett.ttf" ] && [ -e /usr/share/wine/fonts/marlett.ttf ]; then
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
    again=1
  fi
  # Windows finds SimSun (宋体) by its name in every locale, and draws the
  # Chinese in its UI fonts through font linking. This Wine has no SimSun,
  # and links to fonts it does not have: the CJK font the setup installs
  # stands in for both, so that Chinese shows under 1252 as under 936.
  if ! grep -q '^"Arial"="DejaVu Sans"' "$WINEPREFIX/system.reg" 2>/dev/null &&
    [ -e /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc ]; then
    mkdir -p "$fonts"
    ln -sf /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc "$fonts/wqy-zenhei.ttc"
    local face
    for face in 宋体 SimSun; do
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" \
        /d "WenQuanYi Zen Hei" /f >>"$log" 2>&1 </dev/null
    done
    # Nor has it Arial or Tahoma (MS Shell Dlg), which it replaces with a CJK
    # font under 936 and, once a link names one, under 1252 too: one Latin
    # stand-in for every locale.
    for face in Arial Tahoma; do
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" \
        /d "DejaVu Sans" /f >>"$log" 2>&1 </dev/null
    done
    for face in Tahoma "Microsoft Sans Serif" "DejaVu Sans"; do
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
        /t REG_MULTI_SZ /d "wqy-zenhei.ttc,WenQuanYi Zen Hei" /f >>"$log" 2>&1 </dev/null
    done
    again=1
  fi
  if [ -n "$again" ]; then
    wineserver -k >>"$log" 2>&1 || true
    wineserver -w >>"$log" 2>&1 || true
    _tavik_boot "$log" || return 1
  fi
}

_tavik_boot() {
  local preload=""
  if [ -n "${TAVIK_RESERVED_PORTS:-}" ]; then
    preload="$(dirname "$WINEPREFIX")/reserved_ports.so"
    cc -shared -fPIC -O2 -o "$preload" "$(dirname "${BASH_SOURCE[0]}")/../tests/support/reserved_ports.c" -ldl
  fi
  # Where TAVIK_NETNS names a network namespace, the prefix runs in it: its
  # wineserver, which makes every socket, and its programs, whose socket
  # tables are that network's.
  ${TAVIK_NETNS:+ip netns exec "$TAVIK_NETNS"} env LD_PRELOAD="$preload" WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineserver -p >>"$1" 2>&1 </dev/null
  ${TAVIK_NETNS:+ip netns exec "$TAVIK_NETNS"} env WINEDLLOVERRIDES="mscoree,mshtml=" wineboot >>"$1" 2>&1 </dev/null
  _tavik_keep_desktop "$1"
}

# The desktop process, started now and kept until the wineserver ends, so
# that no program of a test starts it later with what that program would
# hand down (scripts/desktop_keeper.c says why).
_tavik_keep_desktop() {
  local src exe ready i
  src="$(dirname "${BASH_SOURCE[0]}")/desktop_keeper.c"
  exe="$(dirname "$WINEPREFIX")/desktop_keeper.exe"
  if [ ! -e "$exe" ] || [ "$src" -nt "$exe" ]; then
    i686-w64-mingw32-gcc-posix -O2 -mwindows -o "$exe.$$" "$src" && mv -f "$exe.$$" "$exe"
  fi
  ready=$(mktemp -u "${TMPDIR:-/tmp}/tavik-desktop-XXXXXX")
  ${TAVIK_NETNS:+ip netns exec "$TAVIK_NETNS"} wine "$exe" "Z:${ready//\//\\}" >>"$1" 2>&1 </dev/null &
  for i in $(seq 600); do
    [ -e "$ready" ] && break
    sleep 0.1
  done
  if [ -e "$ready" ]; then rm -f "$ready"; else echo "wine-env: the desktop did not start (see $1)" >&2; return 1; fi
}

wine_env_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$_tavik_xvfb_pid" ]; then
    kill "$_tavik_xvfb_pid" 2>/dev/null || true
    wait "$_tavik_xvfb_pid" 2>/dev/null || true
    _tavik_xvfb_pid=""
    unset DISPLAY
  fi
}

# A second machine for what must come from outside: a network namespace of
# its own, joined to this one by a veth pair (198.18.0.1 here, 198.18.0.2
# there). Only where the caller has a network of its own (TAVIK_STAGE
# own-network); tavik_peer_stop takes it away. Wine makes every socket in the
# wineserver, in this namespace, so the client there is a native program
# (tests/support/peer.py).
tavik_peer_start() {
  [ "${TAVIK_STAGE:-}" = own-network ] || return 0
  local peer=tavik-peer-$$
  _tavik_network "" "$peer" "$$" || return 1
  export TAVIK_OWN_ADDRESSES=$_tavik_own_addresses
  export TAVIK_PEER_NS=$peer
  TAVIK_PEER_SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/support/peer.py
  export TAVIK_PEER_SCRIPT
}

_tavik_own_addresses="198.51.100.7 198.51.100.8 fd00::1 fd00::2"

# A machine's network: the peer namespace PEER joined to the namespace NS
# (this one where NS is empty) by a veth pair named after TAG, and the
# machine's own addresses beside its first. Needs root.
_tavik_network() { # NS PEER TAG
  local in=() a
  [ -z "$1" ] || in=(-n "$1")
  ip netns add "$2" || return 1
  ip "${in[@]}" link add "tvs$3" type veth peer name "tvp$3" netns "$2" || return 1
  ip "${in[@]}" addr add 198.18.0.1/30 dev "tvs$3"
  ip "${in[@]}" link set "tvs$3" up
  ip -n "$2" addr add 198.18.0.2/30 dev "tvp$3"
  ip -n "$2" link set "tvp$3" up
  ip -n "$2" link set lo up
  # More addresses of this machine's own, as a real one has beside its
  # first: a connection between two of them comes from the machine itself.
  for a in $_tavik_own_addresses; do
    case $a in
    *:*) ip "${in[@]}" addr add "$a/128" dev lo nodad ;;
    *) ip "${in[@]}" addr add "$a/32" dev lo ;;
    esac
  done
}

tavik_peer_stop() {
  [ -z "${TAVIK_PEER_NS:-}" ] || ip netns del "$TAVIK_PEER_NS" 2>/dev/null || true
}
