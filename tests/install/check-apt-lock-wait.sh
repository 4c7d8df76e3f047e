#!/usr/bin/env bash
# scripts/deps.sh's apt-get waits for a package lock another apt-get holds: a stand-in apt-get
# on PATH fails twice as apt-get does when the lists' lock is taken, then succeeds; another
# failure is returned at once. Run as: check-apt-lock-wait.sh SCRIPTS_DIR WORK_DIR
set -euo pipefail
scripts=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
cat >"$work/bin/apt-get" <<'STANDIN'
#!/usr/bin/env bash
printf '%s\n' "$*" >>"$APT_STANDIN_LOG"
runs=$(wc -l <"$APT_STANDIN_LOG")
if [[ $APT_STANDIN_MODE == busy ]] && ((runs < 3)); then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2
  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  exit 100
fi
if [[ $APT_STANDIN_MODE == broken ]]; then
  echo "E: Unable to locate package nonesuch" >&2
  exit 100
fi
exit 0
STANDIN
chmod +x "$work/bin/apt-get"
export PATH="$work/bin:$PATH" MPENC_APT_LOCK_PAUSE=0 APT_STANDIN_LOG="$work/runs"
root=$(cd "$scripts/.." && pwd)
# shellcheck source=../../scripts/deps.sh
source "$scripts/deps.sh"
sudo() { "$@"; }  # as root or not, the stand-in is what runs

fail() {
  echo "apt lock wait: $*" >&2
  exit 1
}

# Busy twice, then free: one call that succeeds after three runs, each asking apt-get itself
# to wait for dpkg's lock.
: >"$APT_STANDIN_LOG"
APT_STANDIN_MODE=busy mpenc_apt_get update -q 2>"$work/busy.err" || fail "a busy lock failed the call"
(($(wc -l <"$APT_STANDIN_LOG") == 3)) || fail "expected 3 runs, got: $(cat "$APT_STANDIN_LOG")"
grep -qvx -- '-o DPkg::Lock::Timeout=[0-9]* update -q' "$APT_STANDIN_LOG" &&
  fail "a run without the lock timeout: $(cat "$APT_STANDIN_LOG")"
grep -q 'trying again' "$work/busy.err" || fail "no word about waiting: $(cat "$work/busy.err")"

# Any other failure is not retried and keeps apt-get's status and message.
: >"$APT_STANDIN_LOG"
status=0
APT_STANDIN_MODE=broken mpenc_apt_get install -y nonesuch 2>"$work/broken.err" || status=$?
((status == 100)) || fail "expected apt-get's status 100, got $status"
(($(wc -l <"$APT_STANDIN_LOG") == 1)) || fail "a failure that is not a lock was retried"
grep -q 'Unable to locate package' "$work/broken.err" || fail "apt-get's message was lost"

# A lock held beyond the limit: the call gives up with apt-get's failure.
: >"$APT_STANDIN_LOG"
status=0
APT_STANDIN_MODE=busy MPENC_APT_LOCK_WAIT=0 mpenc_apt_get update 2>/dev/null || status=$?
((status == 100)) || fail "a lock held past the limit returned $status"
echo "apt lock wait: waits for a held lock, returns other failures at once"
