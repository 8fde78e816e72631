# The local demo's servers (testing/demo-servers) and the wizard's home,
# for scripts/run and scripts/tour, which source this file. Both servers
# bind port 143, so they run as root: through sudo when the caller is not
# root.
#
# start_demo_servers BUILD DIR OUTPUT [--target-arg=SWITCH]...
#   starts them in the background with their data below DIR, their output
#   to the file OUTPUT ("-": the terminal), waits until they are up and
#   sources DIR/servers.env (SOURCE_HOST, TARGET_HOST, ADMIN_USER,
#   ADMIN_PASSWORD, ACCOUNTS); false when they did not come up.
# stop_demo_servers
#   stops them; demo_servers_status is then their exit status (0: the
#   target holds what the demo expects, 1: it does not).
# demo_home FOLDER
#   a fresh home for the wizard in FOLDER/home (no known target
#   fingerprints; the file dialog opening in the folder of $ACCOUNTS) and a
#   runtime folder; demo_env is then the environment the wizard runs with.

demo_sudo=()
if [[ $(id -u) -ne 0 ]]; then
  demo_sudo=(sudo)
  sudo -v  # asks for the password now, not in the background
fi
demo_servers_pid=
demo_servers_status=0

start_demo_servers() {
  local build=$1 dir=$2 output=$3
  shift 3
  mkdir -p "$dir"
  rm -f "$dir/servers.env"
  if [[ $output == - ]]; then
    "${demo_sudo[@]}" "$build/testing/demo-servers/demo-servers" --dir="$dir" "$@" &
  else
    "${demo_sudo[@]}" "$build/testing/demo-servers/demo-servers" --dir="$dir" "$@" >"$output" 2>&1 &
  fi
  demo_servers_pid=$!
  local state
  for _ in $(seq 1 120); do
    [[ -f $dir/servers.env ]] && break
    # kill -0 may not reach root's sudo; ps sees it, and an ended one as Z.
    state=$(ps -o stat= -p "$demo_servers_pid" 2>/dev/null || true)
    if [[ -z $state || $state == Z* ]]; then
      wait "$demo_servers_pid" || true
      demo_servers_pid=
      return 1
    fi
    sleep 0.5
  done
  [[ -f $dir/servers.env ]] || return 1
  # shellcheck source=/dev/null
  source "$dir/servers.env"
}

stop_demo_servers() {
  [[ -n $demo_servers_pid ]] || return 0
  # Only the servers started here; they print what the target holds.
  # Through sudo when they run under it: a user may not signal root's sudo.
  "${demo_sudo[@]}" kill -TERM "$demo_servers_pid" 2>/dev/null || true
  demo_servers_status=0
  wait "$demo_servers_pid" || demo_servers_status=$?
  demo_servers_pid=
}

demo_home() {
  local folder=$1
  local home=$folder/home
  rm -rf "$home" "$folder/runtime"
  mkdir -p "$home/.config/Lumvo" "$home/.local/state" "$home/.cache"
  mkdir -m 0700 "$folder/runtime"
  local accounts=${ACCOUNTS%/*}
  accounts=${accounts//\\/\\\\}
  printf '[General]\nLastOpenDirectory="%s"\n' "${accounts//\"/\\\"}" \
    >"$home/.config/Lumvo/Imap Migration Tool.conf"
  demo_env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state"
            XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share"
            XDG_RUNTIME_DIR="$folder/runtime")
}
