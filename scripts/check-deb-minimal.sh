#!/usr/bin/env bash
# check-deb-minimal.sh [DEB]: the Debian package on a minimal Debian 12, as a new
# user meets it. Makes the system with debootstrap --variant=minbase from this
# machine's Debian mirror, installs the package with "apt-get install ./DEB"
# (recommended packages included, as apt does by default), starts it through its
# desktop entry as an ordinary user under Xvfb, checks that the demo page is
# shown (the window asks for "/" and the page's own script then asks for
# /health), that a client without the run's secret is refused, that the login
# marker is kept in the user's data folder and the page's button clears it,
# closes it, and checks that "apt-get remove" leaves nothing of the package. It also checks that the package brings the H.264/AAC video decoder
# when recommended packages are left out. Prints what it pulled and how long
# each step took.
#
# Needs root and the network; takes a few minutes, so it is not part of
# scripts/test.sh. Without DEB, build/marlowix_<version>_amd64.deb is made first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/release-lib.sh
version=$(mx_version)
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot)" >&2; exit 1; }

deb=${1:-$root/build/marlowix_${version}_amd64.deb}
[ -f "$deb" ] || bash scripts/package-deb.sh "" "$deb" >/dev/null
command -v debootstrap >/dev/null || apt-get install -y -q --no-install-recommends debootstrap >/dev/null
command -v curl >/dev/null || apt-get install -y -q --no-install-recommends curl >/dev/null

# The mirror this machine's apt uses (deb822 or one-line sources), else Debian's.
mirror=$(sed -n 's/^URIs: *\(.*debian\/*\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=${mirror%/debian*}/debian-security

target=$(mktemp -d /var/tmp/mx-minimal.XXXXXX)
chmod 755 "$target" # the new system's root: its users must reach into it
xvfb_pid=""
# Processes of the new system only (other programs on this machine may run
# launchers of their own).
ours() {
  local p
  for p in $(pgrep "$@"); do
    [ "$(readlink "/proc/$p/root" 2>/dev/null)" = "$target" ] && echo "$p"
  done
  return 0
}
cleanup() {
  # A check that failed half way may leave the launcher running in the new
  # system: SIGTERM stops it and its backend, before the mounts go.
  local launchers _
  launchers=$(ours -x marlowix)
  [ -n "$launchers" ] && kill -TERM $launchers 2>/dev/null || true
  for _ in $(seq 50); do [ -z "$(ours -x marlowix)" ] && break; sleep 0.1; done
  # || true: under set -e a failed kill (Xvfb already gone) would end the clean-up.
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  for m in dev/pts dev sys proc; do
    mountpoint -q "$target/$m" && umount -l "$target/$m"
  done
  rm -rf --one-file-system "$target"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
step_start=$SECONDS
step() { # name: prints the time since the previous step
  printf '%-34s %4d s\n' "$1" $((SECONDS - step_start))
  step_start=$SECONDS
}

echo "minimal Debian 12 from $mirror in $target"
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$target.debootstrap.log" 2>&1 ||
  { tail -n 20 "$target.debootstrap.log" >&2; fail "debootstrap failed"; }
rm -f "$target.debootstrap.log"
step "debootstrap --variant=minbase"
mount -t proc proc "$target/proc"
mount -t sysfs sys "$target/sys"
mount --bind /dev "$target/dev"
mount --bind /dev/pts "$target/dev/pts"
cp /etc/resolv.conf "$target/etc/resolv.conf"
# As a fresh installation has them: the point releases and security updates.
cat >"$target/etc/apt/sources.list" <<EOT
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOT
in_root apt-get update -q >/dev/null
base_count=$(in_root dpkg-query -W -f='${Package}\n' | wc -l)
base_kib=$(du -sk --one-file-system "$target" | cut -f1)
step "apt-get update"

cp "$deb" "$target/tmp/"
pkg_file=/tmp/$(basename "$deb")
# Video needs GStreamer's H.264/AAC decoder, which the web engine only recommends:
# the package names it, so an install without recommended packages brings it too.
simulated=$(in_root apt-get install -s --no-install-recommends "$pkg_file")
without=$(grep -c '^Inst ' <<<"$simulated" || true)
grep -q '^Inst gstreamer1.0-libav ' <<<"$simulated" ||
  fail "apt-get install --no-install-recommends would not bring gstreamer1.0-libav"
in_root apt-get install -y -q "$pkg_file" >"$target/tmp/install.log" 2>&1 ||
  { tail -n 30 "$target/tmp/install.log" >&2; fail "apt-get install ./$(basename "$deb") failed"; }
step "apt-get install ./$(basename "$deb")"
pulled=$(($(in_root dpkg-query -W -f='${Package}\n' | wc -l) - base_count))
added_mib=$((($(du -sk --one-file-system "$target" | cut -f1) - base_kib) / 1024))
files=$(in_root dpkg -L marlowix | sort)

# Test tools only: a display, a way to find the window, gio to start the entry.
in_root apt-get install -y -q --no-install-recommends xvfb xauth xdotool libglib2.0-bin procps >/dev/null
in_root useradd -m -s /bin/bash mxuser
step "test tools"

# ---- start it through its desktop entry as an ordinary user
# The display number is Xvfb's own pick: the new system shares this machine's
# abstract X sockets, so a fixed number could meet another display's clients.
# It is told once the server listens; -noreset keeps the server up while the
# last client of the moment goes and the next comes.
chroot "$target" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 Xvfb -displayfd 3 -screen 0 1280x1024x24 \
  -nolisten tcp -noreset 3>"$target/tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$target/tmp/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$target/tmp/display")
[ "$display" != : ] || fail "Xvfb did not start"
as_user() { chroot --userspec=mxuser:mxuser "$target" env -i HOME=/home/mxuser USER=mxuser \
  PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$display" XDG_RUNTIME_DIR=/tmp/mx-run "$@"; }
as_user mkdir -m 700 -p /tmp/mx-run
as_user sh -c 'cd && exec gio launch /usr/share/applications/com.marlowix.desktop.desktop \
  >/tmp/mx-run/out 2>/tmp/mx-run/err' &
out="$target/tmp/mx-run/out" err="$target/tmp/mx-run/err"
shown() { grep -q '"GET / HTTP/1.1" 200' "$out" "$err" 2>/dev/null &&
  grep -q '"GET /health HTTP/1.1" 200' <(sed -n '/"GET \/ HTTP\/1.1" 200/,$p' "$out" "$err"); }
for _ in $(seq 600); do shown && break; sleep 0.1; done
shown || { cat "$out" "$err" >&2; fail "the demo page was not shown within 60 s"; }
grep -q '^Marlowix http://127\.0\.0\.1:[0-9]*/$' "$err" || fail "no hand-over line"
window=$(as_user xdotool search --onlyvisible --name '^Marlowix' | head -n1 || true)
[ -n "$window" ] || fail "no window titled Marlowix"
# The interpreter itself, not the keeper whose arguments name it; tail reads
# everything, where head would leave the writer to a SIGPIPE.
backend=$(ours -f '^[^ ]*python[0-9.]* -m uvicorn server.app:app' | tail -n1)
[ -n "$backend" ] || fail "no backend running"
interpreter=$(readlink "/proc/$backend/exe")
interpreter=${interpreter#"$target"}
step "started from the menu, page shown"
# The login lives in the user's data folder (the package's folder is read-only
# to the user); the page's button clears it. The button is the page's first
# focusable element.
login="$target/home/mxuser/.local/share/com.marlowix.desktop/cache/dramabox/webview"
[ -f "$login/demo-login.txt" ] || fail "no login marker in ${login#"$target"}"
port=$(sed -n 's|^Marlowix http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$err" | head -n1)
[ "$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")" = 403 ] ||
  fail "the backend answers a client without the run's secret"
# A click on the page's empty lower edge gives it the keyboard.
eval "$(as_user xdotool getwindowgeometry --shell "$window")"
for _ in 1 2 3; do
  as_user xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT - 10)) click 1 key --delay 100 Tab Return
  for _ in $(seq 100); do [ -e "$login" ] || break; sleep 0.1; done
  [ -e "$login" ] || break
done
[ ! -e "$login" ] || fail "the page's button did not clear ${login#"$target"}"
[ ! -e "$target/usr/lib/marlowix/cache" ] || fail "something wrote beside the executable"
step "login marker written and cleared"
# SIGTERM is an orderly end for the launcher, as a session's logout sends it.
launcher=$(ours -x marlowix)
[ -n "$launcher" ] || fail "no launcher process"
kill -TERM $launcher
running() { [ -n "$(ours -x marlowix)$(ours -f 'uvicorn server.app:app')" ]; }
for _ in $(seq 100); do running || break; sleep 0.1; done
running && fail "the launcher or its backend still runs after the close"
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

# ---- remove: nothing of the package stays
in_root apt-get remove -y -q marlowix >/dev/null
step "apt-get remove marlowix"
state=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' marlowix 2>/dev/null || true)
[ -z "$state" ] || [ "${state:0:2}" = "un" ] || fail "dpkg still knows the package: \"$state\""
left=()
while read -r f; do
  [ -n "$f" ] || continue
  # Folders the system shares (usr/share/icons/...) stay; anything of our own goes.
  if [ -L "$target$f" ] || [ -f "$target$f" ] || { [ -d "$target$f" ] && [[ $f == /usr/lib/marlowix* || $f == /usr/share/doc/marlowix* ]]; }; then
    left+=("$f")
  fi
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left after apt-get remove: ${left[*]}"

echo "ok: marlowix $version on a minimal Debian 12"
echo "  packages pulled by apt-get install ./$(basename "$deb"): $pulled (without recommended ones: $without), $added_mib MiB"
echo "  backend interpreter: $interpreter"
