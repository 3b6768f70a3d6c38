# Sourced by scripts/test.sh: machines for the tests to run on side by side.
#   tavik_slots_start TEMPLATE COUNT DIR
#     makes machines 0..COUNT in DIR from the booted, shut-down prefix
#     TEMPLATE, each a copy of it (an overlay: the template itself is never
#     written), with a wineserver, a display, a network and a second
#     machine (the peer) of its own, and writes DIR/N.env, which puts a
#     shell on machine N. Machine 0 runs the tests that need no desktop; ctest
#     hands out 1..COUNT, one desktop test on each at a time
#     (DIR/resources.json, tests/in-slot.sh).
#   tavik_slots_stop
#     ends them all and takes them away.
# Needs root and a network of the caller's own (TAVIK_STAGE=own-network).
# Where either is missing, or the copy cannot be made, tavik_slots_start
# returns 1 and makes nothing: the tests then share one machine and take
# turns on its desktop.

_tavik_slots_dir=""
_tavik_slots_count=0

# Why machines side by side cannot be made here, in words; nothing when they can.
tavik_slots_why_not() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root"
  elif [ "${TAVIK_STAGE:-}" != own-network ]; then
    echo "no namespaces of its own"
  elif ! grep -qw overlay /proc/filesystems && ! modprobe overlay 2>/dev/null; then
    echo "this kernel has no overlayfs"
  fi
}

tavik_slots_start() {
  local template=$1 count=$2 dir=$3 k
  [ -z "$(tavik_slots_why_not)" ] || return 1
  tavik_slots_stop
  rm -rf "$dir"
  mkdir -p "$dir/probe/lower" "$dir/probe/upper" "$dir/probe/work" "$dir/probe/merged"
  if ! mount -t overlay overlay -o "lowerdir=$dir/probe/lower,upperdir=$dir/probe/upper,workdir=$dir/probe/work" \
    "$dir/probe/merged" 2>/dev/null; then
    echo "slots: an overlay cannot be mounted in $dir" >&2
    rm -rf "$dir"
    return 1
  fi
  umount "$dir/probe/merged"
  rm -rf "$dir/probe"
  _tavik_slots_dir=$dir
  _tavik_slots_count=$count
  for k in $(seq 0 "$count"); do
    _tavik_slot_make "$template" "$dir" "$k" || { tavik_slots_stop; return 1; }
  done
  # Booted side by side: each boot waits mostly on its own wineserver. A
  # machine that does not boot (on a busy machine Xvfb can fail to compile
  # its keymap, or the desktop may not start) is made again and booted once
  # more; the run goes on with the desktop machines that booted.
  local booted=() k try pids
  for try in 1 2; do
    pids=()
    for k in $(seq 0 "$count"); do
      [ -e "$dir/$k/booted" ] && continue
      [ "$try" -eq 1 ] || _tavik_slot_remake "$template" "$dir" "$k" || continue
      _tavik_slot_boot "$dir" "$k" &
      pids+=($!)
    done
    for k in "${pids[@]}"; do wait "$k" || true; done
  done
  for k in $(seq 1 "$count"); do [ ! -e "$dir/$k/booted" ] || booted+=("$k"); done
  if [ ! -e "$dir/0/booted" ] || [ ${#booted[@]} -eq 0 ]; then
    echo "slots: the machines did not boot (see $dir/*/wine.log)" >&2
    tavik_slots_stop
    return 1
  fi
  for k in $(seq 1 "$count"); do
    [ -e "$dir/$k/booted" ] || echo "slots: machine $k did not boot twice (see $dir/$k/wine.log); the tests run on the others" >&2
  done
  {
    printf '{"version":{"major":1,"minor":0},"local":[{"desktop":['
    local sep=""
    for k in "${booted[@]}"; do
      printf '%s{"id":"%s","slots":1}' "$sep" "$k"
      sep=,
    done
    printf ']}]}\n'
  } >"$dir/resources.json"
}

# The overlay, the network and the peer of machine K.
_tavik_slot_make() { # TEMPLATE DIR K
  local template=$1 at=$2/$3 ns=tavik-s$$-$3 peer=tavik-p$$-$3
  mkdir -p "$at/upper" "$at/work" "$at/prefix"
  mount -t overlay overlay -o "lowerdir=$template,upperdir=$at/upper,workdir=$at/work" "$at/prefix" || return 1
  ip netns add "$ns" || return 1
  ip -n "$ns" link set lo up
  _tavik_network "$ns" "$peer" "$$x$3" || return 1
  cat >"$2/$3.env" <<EOF
export WINEPREFIX='$at/prefix' TAVIK_NETNS='$ns' TAVIK_PEER_NS='$peer'
export TAVIK_OWN_ADDRESSES='$_tavik_own_addresses'
EOF
}

# Boots machine K on a display of its own and adds the display to its env;
# K/booted says that it did.
_tavik_slot_boot() { # DIR K
  (
    source "$1/$2.env"
    unset DISPLAY
    if ! wine_env_start "$WINEPREFIX" "$1/$2/wine.log"; then
      echo "$_tavik_xvfb_pid" >"$1/$2/xvfb.pid"
      exit 1
    fi
    echo "export DISPLAY='$DISPLAY'" >>"$1/$2.env"
    echo "$_tavik_xvfb_pid" >"$1/$2/xvfb.pid"
    : >"$1/$2/booted"
  )
}

# Machine K again, as it was before its boot failed: its programs ended,
# and a fresh copy of the template.
_tavik_slot_remake() { # TEMPLATE DIR K
  local at=$2/$3
  echo "slots: machine $3 did not boot (see $at/wine.log); trying it once more" >&2
  (
    source "$2/$3.env"
    ${TAVIK_NETNS:+ip netns exec "$TAVIK_NETNS"} wineserver -k >/dev/null 2>&1 || true
  )
  [ ! -e "$at/xvfb.pid" ] || kill "$(cat "$at/xvfb.pid")" 2>/dev/null || true
  umount "$at/prefix" 2>/dev/null || umount -l "$at/prefix" 2>/dev/null || true
  rm -rf "$at/upper" "$at/work"
  mkdir -p "$at/upper" "$at/work"
  mount -t overlay overlay -o "lowerdir=$1,upperdir=$at/upper,workdir=$at/work" "$at/prefix" || return 1
  # The env as it was made, without the display of the failed boot.
  sed -i '/^export DISPLAY=/d' "$2/$3.env"
}

tavik_slots_stop() {
  local dir=$_tavik_slots_dir k
  [ -n "$dir" ] || return 0
  for k in $(seq 0 "$_tavik_slots_count"); do
    [ -e "$dir/$k.env" ] || continue
    (
      source "$dir/$k.env"
      wineserver -k >/dev/null 2>&1 || true
      timeout 60 wineserver -w >/dev/null 2>&1 || true
      ip netns del "$TAVIK_NETNS" 2>/dev/null || true
      ip netns del "$TAVIK_PEER_NS" 2>/dev/null || true
    )
    [ ! -e "$dir/$k/xvfb.pid" ] || kill "$(cat "$dir/$k/xvfb.pid")" 2>/dev/null || true
    umount "$dir/$k/prefix" 2>/dev/null || umount -l "$dir/$k/prefix" 2>/dev/null || true
  done
  _tavik_slots_dir=""
  _tavik_slots_count=0
}
