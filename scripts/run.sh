#!/usr/bin/env bash
# Sets the machine up like scripts/test.sh, builds the application bundle, starts the account-service
# stand-in on 127.0.0.1:8787 and runs Veltrano against it.
#   scripts/run.sh
# With a display ($DISPLAY set) Veltrano runs until it is quit: "退出 Veltrano" in its tray menu,
# Ctrl+Q in its window, or Ctrl+C here. Without one the script starts Xvfb with a tray host (trayer),
# lets Veltrano come up, saves screenshots of the tray menu and the main window under
# <build>/screenshots/, quits Veltrano through its quit path (SIGTERM), then signs an account in
# at the stand-in, runs Veltrano again and saves every page of its window (run-page-*.png).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build=${VELTRANO_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target veltrano_bundle
veltrano=$build/Veltrano.app/Contents/MacOS/Veltrano
run=$build/run
mkdir -p "$run/data"

pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
}
trap cleanup EXIT

# The account service on its fixed loopback port; its one-time codes go to its log.
port=8787
origin=http://127.0.0.1:$port
node "$root/stand-ins/account-service/server.mjs" --port "$port" >"$run/account-service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q '"listening"' "$run/account-service.log" 2>/dev/null && break
  if ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "run.sh: the account-service stand-in did not start (is port $port taken?):" >&2
    cat "$run/account-service.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Account service stand-in: $origin (one-time codes in $run/account-service.log)"

export VELTRANO_ACCOUNT_ORIGIN=$origin
export VELTRANO_CONFIG_DIR=$run/data

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting Veltrano; quit it from its tray menu, with Ctrl+Q in its window, or with Ctrl+C here."
  set +e
  "$veltrano"
  status=$?
  set -e
  exit "$status"
fi

# No display: a private one with a tray host, a session bus and an unlocked keychain, in a home of
# its own so that nothing of this machine's user is touched.
export HOME=$run/home
mkdir -p "$HOME"
display=99
while [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
echo -n "veltrano-run" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
trayer --edge top --align right --widthtype request --height 28 --transparent false --SetDockType true \
  >"$run/trayer.log" 2>&1 &
pids+=($!)
sleep 1

"$veltrano" >"$run/veltrano.log" 2>&1 &
app=$!
pids+=("$app")
sleep 3
if ! kill -0 "$app" 2>/dev/null; then
  echo "run.sh: Veltrano ended early:" >&2
  cat "$run/veltrano.log" >&2
  exit 1
fi

shots=$build/screenshots
mkdir -p "$shots"
# The tray menu: a right click on the first icon of the tray (trayer's visible window is its "panel").
tray=$(xdotool search --classname '^panel$' | head -n 1)
if [ -n "$tray" ]; then
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  xdotool mousemove $((X + HEIGHT / 2)) $((Y + HEIGHT / 2)) click 3
  sleep 1
  import -window root "$shots/run-tray-menu.png"
  xdotool key Escape
  sleep 0.5
else
  echo "run.sh: no tray host window found; no tray menu screenshot" >&2
fi
# A second launch hands over to the running instance, which opens its main window.
"$veltrano"
sleep 2
import -window root "$shots/run-main-window.png"

kill -TERM "$app"
wait "$app" || true
pids=("${pids[@]/$app/}")

# Signed in: an account made through the account service's own API, its session put into the
# keychain where Veltrano keeps it, then a second run that shows and saves every page of its window.
account_api=$origin/veltrano/v1/account
email=run@example.com
post() { curl -sf -X POST -H 'Content-Type: application/json' -d "$2" "$account_api/$1"; }
post code "{\"kind\":\"email\",\"value\":\"$email\",\"purpose\":\"login\"}" >/dev/null
code=$(curl -sf "$origin/_control/codes" | node -e 'let t="";process.stdin.on("data",d=>t+=d).on("end",()=>console.log(JSON.parse(t).pop().code))')
post verify "{\"kind\":\"email\",\"value\":\"$email\",\"code\":\"$code\"}" |
  node -e 'let t="";process.stdin.on("data",d=>t+=d).on("end",()=>{const r=JSON.parse(t);process.stdout.write(JSON.stringify({token:r.token,account:r.account}))})' |
  secret-tool store --label="Veltrano run session" xdg:schema com.veltrano.macos.GenericPassword \
    service "com.veltrano.macos.account.developer.$origin" account session
rm -f "$shots"/run-page-*.png
VELTRANO_PAGE_SCREENSHOTS=$shots "$veltrano" >"$run/veltrano-pages.log" 2>&1 &
app=$!
pids+=("$app")
sleep 3
"$veltrano"
for _ in $(seq 300); do
  [ -e "$shots/run-page-about.png" ] && break
  sleep 0.1
done
kill -TERM "$app"
wait "$app" || true
pids=("${pids[@]/$app/}")
secret-tool clear xdg:schema com.veltrano.macos.GenericPassword service "com.veltrano.macos.account.developer.$origin" \
  account session || true
echo "Screenshots: $shots/run-tray-menu.png $shots/run-main-window.png"
echo "Pages signed in: $(ls "$shots"/run-page-*.png 2>/dev/null | tr '\n' ' ')"
