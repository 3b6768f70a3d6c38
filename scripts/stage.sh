# Sourced first by the scripts that build or run Tavik:
#   tavik_stage [--own-network] -- "$0" "$@"
# installs what is missing, then runs the script again in a new shell, which
# sees a locale that setup has just made (a shell started before cannot
# switch to it). With --own-network, and as root, that shell has a network
# of its own with only loopback, so that no other program on the machine
# holds a port the script needs; otherwise the script is told that ports are
# shared (TAVIK_PORTS_SHARED=1). Returns at once in the new shell.
tavik_stage() {
  [ -z "${TAVIK_STAGE:-}" ] || return 0
  local own=""
  [ "$1" != --own-network ] || { own=1; shift; }
  shift # --
  "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
  if [ -n "$own" ] && [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec env TAVIK_STAGE=own-network unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
  fi
  exec env TAVIK_STAGE=1 TAVIK_PORTS_SHARED="$own" "$@"
}
