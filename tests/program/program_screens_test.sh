#!/usr/bin/env bash
# The built program on a display of every common scale, 100 % to 250 %, set
# each way a desktop sets it (Qt's three variables and the X server's
# Xft.dpi), under a real window manager (twm) that frames the window, on a
# 3840x2160 Xvfb: the program starts, the client has the window's size in the
# display's pixels, and the frame, border included, ends 60 logical pixels
# from the right and the bottom edge, wholly on the screen.
#   program_screens_test.sh PATH/TO/Vavur PATH/TO/x11close PATH/TO/x11resources [WAY...]
# WAY: QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS, QT_FONT_DPI or Xft.dpi, the
# ways checked (all by default), so that ctest can run the ways side by side.
set -uo pipefail
vavur=$1 x11close=$2 x11resources=$3
shift 3
ways=("$@")
((${#ways[@]})) || ways=(QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI Xft.dpi)
for way in "${ways[@]}"; do
  case $way in
    QT_SCALE_FACTOR | QT_SCREEN_SCALE_FACTORS | QT_FONT_DPI | Xft.dpi) ;;
    *) echo "FAIL: no such way to set the scale: $way" >&2; exit 2 ;;
  esac
done
. "$(dirname "${BASH_SOURCE[0]}")/../support/program_env.sh"
require_env VAVUR_DB_SERVER VAVUR_DB_NAME VAVUR_DB_USER VAVUR_DB_PASSWORD \
  VAVUR_TEST_DB_ADMIN_USER VAVUR_TEST_DB_ADMIN_PASSWORD
command -v twm >/dev/null || { echo "FAIL: twm is not installed (scripts/deps.sh)" >&2; exit 1; }
screen_w=3840 screen_h=2160
start_display ${screen_w}x${screen_h}

app=$work/app
mkdir -p "$app"
cp "$vavur" "$app/Vavur"
bindir=$(dirname "$vavur")
[[ -f $bindir/libbass.so ]] && cp "$bindir/libbass.so" "$app/"
printf 'dinleyici@example.com\r\nRock FM\r\n' >"$app/Favlist.lst"
sql "DELETE FROM radiolist; DELETE FROM app_licenses; DELETE FROM apps;
     INSERT INTO radiolist (Kanal, url, aktif) VALUES ('Rock FM', 'http://127.0.0.1:9/rock', 1);"

pid=
wm_pid=
cleanup_extra() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null
}

printf 'BorderWidth 2\nTitleFont "fixed"\nMenuFont "fixed"\nIconFont "fixed"\nResizeFont "fixed"\nIconManagerFont "fixed"\nRandomPlacement\nNoGrabServer\n' \
  >"$work/twmrc"
twm -f "$work/twmrc" >"$work/twm.log" 2>&1 &
wm_pid=$!
sleep 1
kill -0 "$wm_pid" 2>/dev/null || { cat "$work/twm.log" >&2; echo "FAIL: twm did not start" >&2; exit 1; }

field() { awk -v f="$1" 'index($0, f) { sub(".*" f "[ \t]*", ""); print $1; exit }' <<<"$2"; }
# Whether |a / scale - b| <= tolerance: a device length against a logical one.
near() { awk -v a="$1" -v s="$2" -v b="$3" -v t="$4" 'BEGIN { d = a / s - b; exit !(d <= t && d >= -t) }'; }

# percent -> the way it is set
for percent in 100 125 150 175 200 250; do
  scale=$(awk -v p="$percent" 'BEGIN { print p / 100 }')
  dpi=$((96 * percent / 100))
  for way in "${ways[@]}"; do
    echo "case: $percent % by $way"
    vars=(QT_SCALE_FACTOR= QT_SCREEN_SCALE_FACTORS= QT_FONT_DPI=)
    case $way in
      QT_SCALE_FACTOR | QT_SCREEN_SCALE_FACTORS) vars+=("$way=$scale") ;;
      QT_FONT_DPI) vars+=("QT_FONT_DPI=$dpi") ;;
      Xft.dpi) "$x11resources" "$(printf 'Xft.dpi:\t%s\n' "$dpi")" || fail "could not set Xft.dpi" ;;
    esac
    (cd / && exec env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_FONT_DPI -u QT_ENABLE_HIGHDPI_SCALING \
      "${vars[@]}" VAVUR_FRAME_FOLLOW_MS=2000 "$app/Vavur") >"$work/out.log" 2>&1 &
    pid=$!
    if win=$(find_window '^Korvel - Vavur v2$' 20); then
      # The frame is settled once the follow time is over.
      sleep 3
      if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        fail "the program ended with status $?: $(tail -n3 "$work/out.log")"
        pid=
        [[ $way == Xft.dpi ]] && "$x11resources" ""
        continue
      fi
      frame=$(xwininfo -children -id "$win" | awk '/Parent window id:/{print $4}')
      # xwininfo without a window would wait for a click.
      if [[ -z $frame ]]; then
        fail "the window $win has no parent"
        kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
        pid=
        [[ $way == Xft.dpi ]] && "$x11resources" ""
        continue
      fi
      info=$(xwininfo -id "$frame")
      x=$(field "Absolute upper-left X:" "$info") y=$(field "Absolute upper-left Y:" "$info")
      w=$(field "Width:" "$info") h=$(field "Height:" "$info") b=$(field "Border width:" "$info")
      client=$(xwininfo -id "$win")
      cw=$(field "Width:" "$client") ch=$(field "Height:" "$client")
      [[ $b == 2 ]] || fail "the frame's border is $b px, want 2 (is twm managing the window?)"
      # The window's 307x480 logical pixels, rounded to whole device pixels.
      near "$cw" "$scale" 307 0.5 && near "$ch" "$scale" 480 0.5 \
        || fail "client size ${cw}x${ch}, want 307x480 at $scale"
      right=$((screen_w - (x + w + 2 * b))) bottom=$((screen_h - (y + h + 2 * b)))
      echo "  client ${cw}x${ch}; frame at $x,$y; $right px from the right, $bottom px from the bottom"
      ((x >= 0 && y >= 0)) || fail "the frame starts off the screen at $x,$y"
      # A logical pixel may round either way to device pixels.
      near "$right" "$scale" 60 1.5 || fail "the frame ends $right device px from the right, want 60 x $scale"
      near "$bottom" "$scale" 60 1.5 || fail "the frame ends $bottom device px from the bottom, want 60 x $scale"
      "$x11close" "$win" || fail "could not ask the window to close"
      wait_exit "$pid" 20
      [[ $rc == 0 ]] || fail "exit status after closing: $rc, want 0"
    else
      fail "the main window did not appear: $(tail -n5 "$work/out.log")"
      kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      pid=
    fi
    [[ $way == Xft.dpi ]] && "$x11resources" ""
  done
done

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "all cases passed"
