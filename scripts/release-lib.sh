# Sourced by the packaging scripts (after setting $root): the version every
# artifact name carries, and the release builds. The version is written once, in
# CMakeLists.txt's project(VERSION).

mx_version() {
  local v
  v=$(sed -n 's/^project(marlowix VERSION \([0-9]*\.[0-9]*\.[0-9]*\)[ )].*/\1/p' "$root/CMakeLists.txt")
  [ -n "$v" ] || {
    echo "no project(marlowix VERSION X.Y.Z ...) in $root/CMakeLists.txt" >&2
    return 1
  }
  echo "$v"
}

# mx_release_build linux|windows: builds the launcher without tests and prints the
# build folder. Linux takes Debian's build flags (hardening included, -O2) and no
# build type's flags on top, as a package build does: GCC 12 at -O3 warns
# falsely about string copies.
mx_release_build() {
  local build flags=()
  case $1 in
  linux)
    build=$root/build/linux-release
    local cflags cxxflags cppflags ldflags
    cflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)
    cxxflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)
    cppflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
    ldflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
    flags=(-DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$cflags $cppflags"
      -DCMAKE_CXX_FLAGS="$cxxflags $cppflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags")
    ;;
  windows)
    build=$root/build/windows-release
    flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
    ;;
  *)
    echo "mx_release_build linux|windows" >&2
    return 2
    ;;
  esac
  cmake -S "$root" -B "$build" -DMARLOWIX_BUILD_TESTS=OFF -DMARLOWIX_HARDENING=OFF "${flags[@]}" >/dev/null
  cmake --build "$build" -j "${MX_JOBS:-$(nproc)}" --target marlowix >&2
  echo "$build"
}

# mx_build_or_release linux|windows [BUILD-DIR]: the build folder given, or, when
# none is, a release build made now (the system's packages checked first).
mx_build_or_release() {
  if [ -n "${2:-}" ]; then
    echo "$2"
    return
  fi
  bash "$root/scripts/deps.sh" >&2
  mx_release_build "$1"
}

# mx_absolute PATH: PATH with its folder made (if missing) and absolute.
mx_absolute() {
  mkdir -p "$(dirname "$1")"
  echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}

# mx_stage_windows [BUILD-DIR] [OUT] KIND: the Windows application folder made in
# $stage/Marlowix (removed on exit) from BUILD-DIR's marlowix.exe, or from a
# release build made now; sets $version, and $out to OUT (by default
# build/marlowix-<version>-KIND) made absolute, anything there removed.
mx_stage_windows() {
  version=$(mx_version)
  out=$(mx_absolute "${2:-$root/build/marlowix-$version-$3}")
  rm -f "$out"
  local build
  build=$(mx_build_or_release windows "$1")
  stage=$(mktemp -d "${TMPDIR:-/tmp}/mx-$3.XXXXXX")
  trap 'rm -rf "$stage"' EXIT
  bash "$root/scripts/assemble-windows-app.sh" "$build/app/marlowix.exe" "$stage/Marlowix" >/dev/null
}
