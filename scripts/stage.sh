# Sourced first by the scripts that build or run Tavik:
#   tavik_stage [--own-network] [--sweep FOLDER] -- "$0" "$@"
# installs what is missing, then runs the script again in a new shell, which
# sees a locale that setup has just made (a shell started before cannot
# switch to it). Returns at once in the new shell.
#
# With --own-network, and as root, that shell is the first process of
# namespaces of its own: a network with only loopback, so that no other
# program on the machine holds a port the script needs; mounts, a /tmp and a
# /run/netns that nobody else sees; and processes that all end when it ends.
# Whatever ends the script (its end, a signal, SIGKILL of its first
# process, which is unshare), its machines' mounts, namespaces and processes
# go with it. Otherwise the script is told that ports are shared
# (TAVIK_PORTS_SHARED=1).
#
# With --sweep FOLDER, first (and as root) what a run that ended left on this
# machine for FOLDER is cleared, a line each (tavik_sweep).
tavik_stage() {
  [ -z "${TAVIK_STAGE:-}" ] || return 0
  local own="" sweep=""
  [ "$1" != --own-network ] || { own=1; shift; }
  [ "$1" != --sweep ] || { sweep=$2; shift 2; }
  shift # --
  "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
  [ -z "$sweep" ] || tavik_sweep "$sweep" "$(basename "$1" .sh)"
  if [ -n "$own" ] && [ "$(id -u)" -eq 0 ] && unshare -n -m -p -f --mount-proc true 2>/dev/null; then
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    exec env TAVIK_STAGE=own-network unshare -n -m -p -f --kill-child=KILL --mount-proc \
      bash -c 'source "$0" && _tavik_first_process "$@"' "$here/stage.sh" "$@"
  fi
  exec env TAVIK_STAGE=1 TAVIK_PORTS_SHARED="$own" "$@"
}

# The namespaces' first process: makes their /run/netns and /tmp, then runs
# the script as its child. When it ends, the kernel ends every other process
# of the namespace, and the mounts and networks go with the namespaces.
_tavik_first_process() {
  mkdir -p /run/netns
  mount -t tmpfs -o mode=0755 tavik-netns /run/netns
  # A /tmp of the run's own, with whatever of the old one the script works
  # in (a clone under /tmp) put back in it from a handle to the old one.
  local keep=() p top
  # And a display's socket and its key where they are in /tmp: its programs
  # reach the user's display by the socket's path (the network's own
  # abstract sockets are not this network's).
  for p in "$(cd "$(dirname "$1")/.." && pwd)" "${TAVIK_BUILD:-}" "${TAVIK_SANDBOX:-}" "$PWD" \
    ${DISPLAY:+/tmp/.X11-unix} ${XAUTHORITY:+"$XAUTHORITY"}; do
    case $p in /tmp/?*) top=${p#/tmp/}; keep+=("${top%%/*}") ;; esac
  done
  exec 9</tmp
  mount -t tmpfs -o mode=1777 tavik-tmp /tmp
  for top in "${keep[@]}"; do
    [ -e "/tmp/$top" ] && continue
    if [ -d "/proc/self/fd/9/$top" ]; then mkdir "/tmp/$top"; else : >"/tmp/$top"; fi
    # Not canonicalised: the handle's path names the new /tmp by now.
    mount --no-canonicalize --rbind "/proc/self/fd/9/$top" "/tmp/$top"
  done
  exec 9<&-
  export TMPDIR=/tmp
  ip link set lo up
  # A signal ends this process, and with it the namespace. The script (which
  # as a job of a shell without job control ignores SIGINT) is asked first,
  # with SIGTERM, and given a minute to end as it ends itself: a machine it
  # runs goes down as Windows shuts down, its registry saved.
  local script
  _tavik_end_script() {
    kill -TERM "$script" 2>/dev/null
    local i
    for i in $(seq 600); do kill -0 "$script" 2>/dev/null || break; sleep 0.1; done
    exit "$1"
  }
  trap '_tavik_end_script 130' INT
  trap '_tavik_end_script 143' TERM
  trap '_tavik_end_script 129' HUP
  "$@" <&0 &
  script=$!
  wait $script
}

# tavik_sweep FOLDER [WHO]: clears, as root, what runs that ended left for FOLDER
# (a build folder), and says what, a line each: runs of earlier versions,
# or runs outside namespaces of their own, left their machines' network
# namespaces (named tavik-s<PID>-<N>, tavik-p<PID>-<N>, tavik-peer-<PID> after
# the run's process) with their programs, veth links named after that
# process, overlay mounts under FOLDER/slots, and the prefixes' programs
# (Xvfb, wineserver and Wine's services, whose WINEPREFIX is under FOLDER).
# A name whose process is alive is a live run's, beside this one: never
# touched. Each line starts with WHO (test).
tavik_sweep() (
  # Processes end while it looks: nothing that fails here stops the caller.
  set +e +o pipefail
  [ "$(id -u)" -eq 0 ] || exit 0
  local folder=$1 said="${2:-test}: cleared what an earlier run left:" name pid p m
  folder=$(cd "$folder" 2>/dev/null && pwd) || exit 0
  _tavik_dead() { [ -n "$1" ] && ! kill -0 "$1" 2>/dev/null; }
  _tavik_run_of() { # a name's run's process, or nothing
    if [[ $1 =~ ^tavik-[sp]([0-9]+)-[0-9]+$ ]] || [[ $1 =~ ^tavik-peer-([0-9]+)$ ]] ||
      [[ $1 =~ ^tv[sp]([0-9]+)(x[0-9]+)?$ ]]; then
      echo "${BASH_REMATCH[1]}"
    fi
  }
  _tavik_end() { # PID WHERE: ends a process of a run that ended
    local what
    what=$({ tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null | cut -c1-80 | sed 's/ *$//')
    kill -KILL "$1" 2>/dev/null && echo "$said process $1 ($what) $2"
  }
  for name in $(ip netns list 2>/dev/null | cut -d' ' -f1); do
    pid=$(_tavik_run_of "$name")
    _tavik_dead "$pid" || continue
    for p in $(ip netns pids "$name" 2>/dev/null); do _tavik_end "$p" "in the network namespace $name"; done
    ip netns del "$name" 2>/dev/null &&
      echo "$said the network namespace $name (its run, process $pid, has ended), with its links"
  done
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" != "$BASHPID" ] || continue
    m=$({ tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | sed -n 's/^WINEPREFIX=//p')
    case $m in "$folder"/*) _tavik_end "$p" "of the prefix $m" ;; esac
  done
  # Deepest first, so that nothing mounted on top keeps one busy.
  for m in $(awk -v f="$folder/slots/" '$9 == "overlay" && index($5, f) == 1 { print $5 }' /proc/self/mountinfo | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
    echo "$said the overlay mount $m"
  done
  for name in $(ip -o link show type veth 2>/dev/null | sed -n 's/^[0-9]*: \([^:@]*\).*/\1/p'); do
    pid=$(_tavik_run_of "$name")
    _tavik_dead "$pid" || continue
    ip link del "$name" 2>/dev/null && echo "$said the link $name (its run, process $pid, has ended)"
  done
  exit 0
)
