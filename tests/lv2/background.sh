# Sourced by the LV2 tests that start programs of their own in the
# background (an X server, a JACK server, hosts): a fresh work folder, every
# program started with a time limit and stopped whatever happens, a failure
# that shows the programs' logs, the two servers, and jalv's commands. Set `work` and `limit`
# (seconds any one program may live) first; `logs` names the logs that a
# failure prints (WORK/NAME.log).

rm -rf "$work"
mkdir -p "$work"
pids=()
logs=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*"
  for log in "${logs[@]}"; do
    echo "--- $log's output:"
    cat "$work/$log.log" 2>/dev/null || true
  done
  exit 1
}

# Runs a program in the background within the time limit, its output in
# WORK/NAME.log: in_background NAME PROGRAM ARGS...
in_background() {
  local name=$1
  shift
  timeout -k 5 "$limit" "$@" >"$work/$name.log" 2>&1 &
  pids+=($!)
}

# An X server of the test's own on a free display (Xvfb picks it and says
# which); DISPLAY names it. It does not reset when its last client leaves:
# a window opened right after one closed would otherwise meet a server in the
# middle of its reset, and fail now and then. start_xvfb XVFB
start_xvfb() {
  exec 4>"$work/display"
  in_background xvfb "$1" -displayfd 4 -noreset -screen 0 1280x800x24 -nolisten tcp
  exec 4>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -1 "$work/display")"
}

# A JACK server of the test's own, by a name of its own, so that a user's or
# another test's server is never touched: start_jackd JACKD JACK_WAIT
start_jackd() {
  export JACK_DEFAULT_SERVER="klarvex-test-$$-$RANDOM"
  export JACK_NO_AUDIO_RESERVATION=1
  in_background jackd "$1" --no-realtime -d dummy -r 48000 -p 256
  timeout -k 5 15 "$2" -w -t 10 >/dev/null 2>&1 || fail "the JACK server did not start"
}

# Waits until jack_lsp lists the port, for at most 10 s: await_port JACK_LSP PORT
await_port() {
  for _ in $(seq 100); do
    if timeout 5 "$1" | grep -qx "$2"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Waits until the file holds a line matching the pattern, for at most 10 s.
await() {
  local pattern=$1 file=$2
  for _ in $(seq 100); do
    if grep -Eq "$pattern" "$file"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Sends jalv a command on descriptor 3 and waits for the prompt after its
# answer in WORK/jalv.log: jalv prints "> " once per command read.
prompts=0
command() {
  echo "$1" >&3
  prompts=$((prompts + 1))
  for _ in $(seq 100); do
    if [ "$(grep -o '> ' "$work/jalv.log" | wc -l)" -ge "$prompts" ]; then return 0; fi
    sleep 0.1
  done
  fail "no answer to '$1'"
}
