#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# ordinary_user.sh <velorin_*.deb>: the package as an ordinary user meets it.
# Its programs, unpacked into a folder that user cannot write, run as a user
# that is not root, with a fresh home folder of its own:
# - velorin-cli generate writes into the current folder;
# - the window, under Xvfb and driven by real clicks and key presses
#   (xdotool), chooses two pictures by typing their paths into its dialog,
#   makes a picture with "Generate", and the files land in the user's pictures
#   folder (~/Pictures without an XDG setting, else the XDG pictures folder),
#   in Velorin inside it.
# Run as root, it creates the user velorin-test when missing; run as anyone
# else, that user is the ordinary user.
set -euo pipefail

if [ "${1:-}" = --as-user ]; then
  # The part that runs as the ordinary user: $2 is the unpacked package,
  # $3 a folder of sample pictures.
  root=$2 samples=$3
  fail=0
  bad() { echo "ordinary user: $*" >&2; fail=1; }
  [ "$(id -u)" -ne 0 ] || { echo "ordinary user: running as root" >&2; exit 1; }
  if [ -w "$root/usr/bin" ]; then echo "ordinary user: the program folder is writable" >&2; exit 1; fi

  # The command line, from a folder of the user's own, without --out-dir.
  mkdir -p "$HOME/work"
  if (cd "$HOME/work" && "$root/usr/bin/velorin-cli" generate --visible "$samples/visible.png" \
        --invisible "$samples/invisible.png" >"$HOME/cli.out" 2>"$HOME/cli.err"); then
    for f in invisible.png demo.html reveal.html; do
      [ -s "$HOME/work/$f" ] || bad "velorin-cli wrote no $f into the current folder"
      grep -Eqx "(\.|$HOME/work)/$f" "$HOME/cli.out" || bad "velorin-cli did not print the path of $f: $(cat "$HOME/cli.out")"
    done
  else
    bad "velorin-cli generate failed in the current folder: $(cat "$HOME/cli.err")"
  fi

  # The desktop's "open" is recorded instead of starting a browser.
  mkdir -p "$HOME/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> "$HOME/opened.txt"\n' >"$HOME/bin/xdg-open"
  chmod +x "$HOME/bin/xdg-open"
  export PATH="$HOME/bin:$PATH"

  mkfifo "$HOME/display.fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$HOME/display.fifo" 2>"$HOME/xvfb.log" &
  xvfb=$!
  window=
  cleanup() {
    [ -z "$window" ] || kill "$window" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
  }
  trap cleanup EXIT
  display=$(timeout 30 head -n 1 "$HOME/display.fifo" || true)
  [ -n "$display" ] || { echo "ordinary user: Xvfb did not start: $(cat "$HOME/xvfb.log")" >&2; exit 1; }
  export DISPLAY=":$display" QT_QPA_PLATFORM=xcb

  # waits up to $1 seconds for a shown window whose title matches $2
  shown_window() { timeout "$1" xdotool search --sync --onlyvisible --name "$2" 2>/dev/null | head -n 1; }
  gone() {
    local i
    for i in $(seq 1 100); do
      [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] || return 0
      sleep 0.1
    done
    return 1
  }
  # click <window> <x> <y>: a left click at a point of the window's client area
  click() { xdotool mousemove --sync --window "$1" "$2" "$3" click 1; }

  # choose <main window> <x> <y> <file>: the side's "Select" button, then the
  # path typed into the dialog's file name field and Return.
  choose() {
    local main=$1 x=$2 y=$3 file=$4 dialog
    click "$main" "$x" "$y"
    dialog=$(shown_window 20 '^Open$') || true
    [ -n "$dialog" ] || { bad "the picture dialog did not open"; return 1; }
    xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
    sleep 0.3
    xdotool type --delay 10 "$file"
    xdotool key Return
    gone '^Open$' || { bad "the picture dialog did not close after $file"; return 1; }
  }

  # window_run <name> <program> <folder>: starts the window, makes a PNG with
  # "Generate" and checks the files in <folder>.
  window_run() {
    local name=$1 program=$2 out=$3 main error i
    rm -f "$HOME/opened.txt"
    (cd "$HOME" && exec "$program") >"$HOME/window-$name.log" 2>&1 &
    window=$!
    main=$(shown_window 30 '^Velorin - Hidden image creator') || true
    if [ -z "$main" ]; then bad "$name: the window did not open: $(cat "$HOME/window-$name.log")"; return; fi
    sleep 0.5
    # The window is 624 x 357: "Select" of each side at (11, 166) in its group
    # box at (16, 16) and (232, 16), 75 x 25; "Generate" at (364, 324) in the
    # bottom panel at (0, 316), 75 x 25.
    choose "$main" 64 194 "$samples/visible.png" || return
    choose "$main" 280 194 "$samples/invisible.png" || return
    click "$main" 401 336
    for i in $(seq 1 600); do
      [ -s "$out/invisible.png" ] && [ -s "$out/demo.html" ] && [ -s "$out/reveal.html" ] && break
      error=$(xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n 1 || true)
      [ -z "$error" ] || break
      sleep 0.1
    done
    if [ -n "${error:-}" ]; then
      bad "$name: \"Generate\" showed an error message box, and $out holds: $(ls -A "$out" 2>/dev/null | tr '\n' ' ')"
    fi
    for f in invisible.png demo.html reveal.html; do
      [ -s "$out/$f" ] || bad "$name: the window wrote no $f into $out"
    done
    if [ -s "$out/invisible.png" ]; then
      file -b "$out/invisible.png" | grep -q '^PNG image data, 640 x 480' ||
        bad "$name: $out/invisible.png is $(file -b "$out/invisible.png")"
    fi
    # The page it opens (in the desktop's browser) is the one it wrote there.
    for i in $(seq 1 50); do [ -s "$HOME/opened.txt" ] && break; sleep 0.1; done
    grep -q "$out/" "$HOME/opened.txt" 2>/dev/null ||
      bad "$name: the window opened $(cat "$HOME/opened.txt" 2>/dev/null || echo nothing), not a page in $out"
    kill "$window" 2>/dev/null || true
    wait "$window" 2>/dev/null || true
    window=
  }

  # A copy in a folder of the user's own writes beside itself, as it always
  # did (and shows that the clicks and typed paths reach the window).
  mkdir -p "$HOME/own"
  cp "$root/usr/bin/velorin" "$HOME/own/"
  window_run "a copy of the user's own" "$HOME/own/velorin" "$HOME/own"
  # The installed program: into the pictures folder.
  window_run "no XDG setting" "$root/usr/bin/velorin" "$HOME/Pictures/Velorin"
  # The XDG pictures folder, as a desktop in another language sets it.
  mkdir -p "$HOME/.config" "$HOME/Bilder"
  # shellcheck disable=SC2016
  echo 'XDG_PICTURES_DIR="$HOME/Bilder"' >"$HOME/.config/user-dirs.dirs"
  window_run "XDG pictures folder" "$root/usr/bin/velorin" "$HOME/Bilder/Velorin"

  [ $fail -eq 0 ] && echo "ordinary user: the window and velorin-cli made their pictures as $(id -un)"
  exit $fail
fi

deb=$(realpath "$1")
user=velorin-test
work=$(mktemp -d /tmp/velorin-user.XXXXXX)
chmod 755 "$work"
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
root=$work/package home=$work/home
mkdir "$root" "$home" "$home/in"
dpkg-deb -x "$deb" "$root"
cp "$(dirname "$0")/../../samples/visible.png" "$(dirname "$0")/../../samples/invisible.png" "$home/in/"
cp "$0" "$work/ordinary_user.sh"
chmod 755 "$work/ordinary_user.sh"
environment=(HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$home/.run")
mkdir -m 700 "$home/.run"

if [ "$(id -u)" -eq 0 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$user" || { echo "ordinary user: SKIPPED: cannot create $user" >&2; exit 0; }
  fi
  chown -R "$user": "$home"
  runuser -u "$user" -- env -i "${environment[@]}" bash "$work/ordinary_user.sh" --as-user "$root" "$home/in"
else
  # Not root: this user is the ordinary user; the package folder is made
  # read-only for it, as /usr is.
  chmod -R a-w "$root"
  env -i "${environment[@]}" bash "$work/ordinary_user.sh" --as-user "$root" "$home/in"
fi
