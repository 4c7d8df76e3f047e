# Installs the Debian packages the builds and tests need; fast when all are present. Sourced by
# the other scripts:
#   mpenc_ensure_tool_deps [extra package ...]   building and running the library and the tool
#   mpenc_ensure_deps [extra package ...]        that, and what the tests and benchmarks need
#   mpenc_configure_release ON|OFF               configures build/release, the tree they share

MPENC_TOOL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsndfile1-dev libsoxr-dev
)
MPENC_TEST_PACKAGES=(
  googletest libgtest-dev libbenchmark-dev
  libmpg123-dev libmad0-dev ffmpeg
  python3 python3-numpy python3-venv python3-setuptools python3-wheel python3-distributed
  dpkg-dev file
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
)

# What the benchmark scripts (bench/compare, bench/cost) need besides: the other encoders,
# sox, numpy for the system Python, callgrind, and music and speech recordings under free
# licences (singularity-music: CC BY-SA game music; gcin-voice: CC BY-SA spoken syllables;
# lmms-common: GPL recordings of instruments, drums, bells and crowds; sound-theme-freedesktop:
# a bell among its desktop sounds).
MPENC_BENCH_PACKAGES=(
  twolame sox python3 python3-numpy valgrind
  singularity-music gcin-voice lmms-common sound-theme-freedesktop
  # bench/quality's instruments and voices: General MIDI sound fonts (fluid-soundfont-gm: MIT;
  # timgm6mb-soundfont: GPL) that fluidsynth plays, speech synthesis in many languages, and
  # telephone prompts read by real voices (CC BY-SA).
  fluidsynth fluid-soundfont-gm timgm6mb-soundfont espeak-ng
  asterisk-core-sounds-en-g722 asterisk-core-sounds-fr-g722 asterisk-core-sounds-ru-g722
)

mpenc_missing_packages() {
  local pkg
  for pkg in "$@"; do
    # A multi-arch package installed for two architectures reports one status line each.
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -qx 'install ok installed' ||
      printf '%s\n' "$pkg"
  done
}

mpenc_ensure_deps() {
  mpenc_ensure_tool_deps "${MPENC_TEST_PACKAGES[@]}" "$@"
}

mpenc_ensure_tool_deps() {
  local wanted=("${MPENC_TOOL_PACKAGES[@]}" "$@") missing
  if printf '%s\n' "${wanted[@]}" | grep -q ':i386$'; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
  fi
  mapfile -t missing < <(mpenc_missing_packages "${wanted[@]}")
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    mpenc_apt_get update -q
    mpenc_apt_get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# apt-get that waits while another apt-get or dpkg holds the package system's locks, rather
# than failing at once: up to MPENC_APT_LOCK_WAIT seconds (default 1800). apt-get waits for
# dpkg's locks itself (DPkg::Lock::Timeout); `apt-get update` does not wait for the package
# lists' lock, so a run that failed on a lock is tried again.
mpenc_apt_get() {
  local limit=${MPENC_APT_LOCK_WAIT:-1800} pause=${MPENC_APT_LOCK_PAUSE:-5} start=$SECONDS
  local sudo=() log status
  ((EUID == 0)) || sudo=(sudo)
  log=$(mktemp)
  while :; do
    status=0
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$limit" \
      "$@" 2>"$log" || status=$?
    cat "$log" >&2
    if ((status == 0)) || ! grep -q 'Could not get lock' "$log" ||
      ((SECONDS - start >= limit)); then
      rm -f "$log"
      return "$status"
    fi
    echo "apt-get: another package manager holds the lock; trying again in ${pause} s" >&2
    sleep "$pause"
  done
}

# build/release is configured by scripts/mpenc, the test command's release stage and the
# benchmark scripts: all with these options, so that whichever runs first leaves the cache the
# others expect (a tree configured without -Werror, or with a test dependency required, stays
# so until it is configured again). The one difference is MPENC_REQUIRE_TEST_DEPS, which
# changes no build output: ON where the test packages were installed (the test command, the
# benchmarks), OFF for scripts/mpenc, whose build must not fail for a missing test decoder.
# Configures only when the tree is new or any option differs from its cache; the output goes to
# build/release.configure.log and is shown when configuration fails.
MPENC_RELEASE_OPTIONS=(
  -DCMAKE_BUILD_TYPE=Release -DMPENC_WERROR=ON -DBUILD_TESTING=ON -DMPENC_BUILD_BENCH=ON
  -DMPENC_BUILD_CLI=ON -DMPENC_ROUNDTRIP_TESTS=ON
)
mpenc_configure_release() {
  local require=$1 dir="$root/build/release" option name value
  local options=("${MPENC_RELEASE_OPTIONS[@]}" "-DMPENC_REQUIRE_TEST_DEPS=$require")
  mkdir -p "$dir"
  if [[ -f $dir/build.ninja && -f $dir/CMakeCache.txt ]]; then
    local stale=0
    for option in "${options[@]}"; do
      name=${option#-D}
      value=${name#*=}
      name=${name%%=*}
      grep -Eq "^$name(:[A-Z]+)?=$value\$" "$dir/CMakeCache.txt" || stale=1
    done
    ((stale)) || return 0
  fi
  # A failed configuration keeps the previous build.ninja: remove it, so that the next run
  # configures again rather than building what the failed one refused.
  cmake -S "$root" -B "$dir" -G Ninja "${options[@]}" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log" >&2; rm -f "$dir/build.ninja"; return 1; }
}
