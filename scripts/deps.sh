# Installs the Debian packages the builds and tests need; fast when all are present.
# Sourced by the other scripts:
#   mpenc_ensure_tool_deps [extra package ...]   building and running the library and the tool
#   mpenc_ensure_deps [extra package ...]        that, and what the tests and benchmarks need

MPENC_TOOL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libsndfile1-dev libsoxr-dev
)
MPENC_TEST_PACKAGES=(
  googletest libgtest-dev libbenchmark-dev
  libmpg123-dev libmad0-dev ffmpeg
  python3 python3-numpy
)

# What the benchmark scripts (bench/compare, bench/cost) need besides: the other encoders,
# sox, numpy for the system Python, callgrind, and music and speech recordings under free
# licences (singularity-music: CC BY-SA game music; gcin-voice: CC BY-SA spoken syllables;
# lmms-common: GPL recordings of instruments, drums, bells and crowds; sound-theme-freedesktop:
# a bell among its desktop sounds).
MPENC_BENCH_PACKAGES=(
  twolame sox python3 python3-numpy valgrind
  singularity-music gcin-voice lmms-common sound-theme-freedesktop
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
    local sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
      "${missing[@]}"
  fi
}
