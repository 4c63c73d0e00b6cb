#!/bin/sh
# Renders every picture in assets/ from the sources in assets/src/.
#
#   assets/render.sh                     render all pictures and the icon
#   assets/render.sh --preview OUT.png   also write a 2x preview sheet: the
#                                        windows put together with their
#                                        controls, and every picture
#
# Pictures are SVG rendered by rsvg-convert; button states are the same
# SVG with a state stylesheet (src/NAME.STATE.css). JPEGs are written at
# quality 92 with 4:4:4 chroma and no metadata, so a second run gives the
# same bytes. The icon is the logo mark at 128 x 128, 32 bits per pixel with
# alpha, uncompressed (67,646 bytes).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src=$here/src
out=$here
font_family="WenQuanYi Micro Hei"

preview=
while [ $# -gt 0 ]; do
    case $1 in
        --preview) [ $# -ge 2 ] || { echo "render.sh: --preview needs a file" >&2; exit 2; }
                   preview=$2; shift 2 ;;
        *) echo "usage: render.sh [--preview OUT.png]" >&2; exit 2 ;;
    esac
done

# --- tools -----------------------------------------------------------------
missing=
command -v rsvg-convert >/dev/null 2>&1 || missing="$missing librsvg2-bin"
command -v convert >/dev/null 2>&1 || missing="$missing imagemagick"
command -v fc-list >/dev/null 2>&1 || missing="$missing fontconfig"
if ! command -v fc-list >/dev/null 2>&1 || ! fc-list "$font_family" | grep -q .; then
    missing="$missing fonts-wqy-microhei"
fi
if [ -n "$missing" ]; then
    echo "render.sh: installing$missing" >&2
    if [ "$(id -u)" -eq 0 ]; then sudo=; else sudo=sudo; fi
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
# ImageMagick 6 ships "convert"; 7 prefers "magick" but keeps "convert".
im=convert

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# svg NAME [STATE] -> $tmp/NAME[.STATE].png
svg() {
    if [ $# -ge 2 ]; then
        rsvg-convert -s "$src/$1.$2.css" -o "$tmp/$1.$2.png" "$src/$1.svg"
    else
        rsvg-convert -o "$tmp/$1.png" "$src/$1.svg"
    fi
}

# jpeg PNG OUTNAME: opaque, 3-channel, quality 92, 4:4:4, stripped
jpeg() {
    $im "$1" -background white -alpha remove -alpha off -colorspace sRGB \
        -type TrueColor -strip -interlace none -sampling-factor 1x1 \
        -quality 92 "$out/$2"
}

# picture NAME OUTNAME [STATE]
picture() {
    if [ $# -ge 3 ]; then
        svg "$1" "$3"; jpeg "$tmp/$1.$3.png" "$2"
    else
        svg "$1"; jpeg "$tmp/$1.png" "$2"
    fi
}

# --- sign-in window ----------------------------------------------------------
picture signin-background  signin_background.jpg
picture signin-button      signin_button_normal.jpg
picture signin-button      signin_button_over.jpg      over
picture signin-button      signin_button_pressed.jpg   pressed
picture signin-close       signin_close_normal.jpg
picture signin-close       signin_close_over.jpg       over
picture signin-close       signin_close_pressed.jpg    pressed
picture install-panel      install_panel.jpg
picture choose-drive-button choose_drive_normal.jpg
picture choose-drive-button choose_drive_over.jpg      over
picture install-button     install_normal.jpg
picture install-button     install_over.jpg            over
picture drive-icon         drive_icon.jpg

# --- server window -----------------------------------------------------------
picture status-page        status_page.jpg
picture title-minimise     minimise_normal.jpg
picture title-minimise     minimise_over.jpg           over
picture title-minimise     minimise_pressed.jpg        pressed
picture title-close        close_normal.jpg
picture title-close        close_over.jpg              over
picture title-close        close_pressed.jpg           pressed
picture lamp-running       running.jpg
picture lamp-stopped       stopped.jpg

# --- icon --------------------------------------------------------------------
rsvg-convert -w 128 -h 128 -o "$tmp/mark128.png" "$src/logo-mark.svg"
$im "$tmp/mark128.png" -strip -define icon:format=bmp "ICO:$out/qorvex.ico"

# --- checks ------------------------------------------------------------------
fail=0
check() { # FILE WIDTH HEIGHT
    got=$(identify -format '%wx%h' "$out/$1")
    if [ "$got" != "$2x$3" ]; then
        echo "render.sh: $1 is $got, expected $2x$3" >&2; fail=1
    fi
}
check signin_background.jpg 354 424
for s in normal over pressed; do
    check signin_button_$s.jpg 265 51
    check signin_close_$s.jpg 30 30
    check minimise_$s.jpg 31 31
    check close_$s.jpg 31 31
done
check install_panel.jpg 374 138
for s in normal over; do
    check choose_drive_$s.jpg 103 35
    check install_$s.jpg 136 45
done
check drive_icon.jpg 32 32
check status_page.jpg 294 445
check running.jpg 26 26
check stopped.jpg 26 26
ico_bytes=$(wc -c < "$out/qorvex.ico" | tr -d ' ')
if [ "$ico_bytes" != 67646 ]; then
    echo "render.sh: qorvex.ico is $ico_bytes bytes, expected 67646" >&2; fail=1
fi
[ $fail -eq 0 ] || exit 1

# --- preview -----------------------------------------------------------------
if [ -n "$preview" ]; then
    font=$(fc-match -f '%{file}' "$font_family")
    o=$out
    # Sign-in window with its controls.
    $im "$o/signin_background.jpg" \
        "$o/signin_close_normal.jpg" -geometry +312+0 -composite \
        "$o/signin_button_normal.jpg" -geometry +45+317 -composite \
        -fill white -draw 'rectangle 91,186 297,217' -draw 'rectangle 90,252 294,283' \
        -font "$font" -pointsize 20 -fill black \
        -annotate +93+209 'qorvex_demo' -annotate +92+275 '********' \
        "$tmp/p_signin.png"
    # Sign-in window with the install panel shown (box background white).
    $im -size 342x228 xc:white "$o/install_panel.jpg" -geometry +0+0 -composite \
        -crop 342x228+0+0 +repage \
        -fill '#ECECEC' -draw 'rectangle 82,24 229,48' \
        -font "$font" -pointsize 13 -fill black -annotate +86+41 "D:\\\\QORVEX\\\\" \
        "$o/choose_drive_normal.jpg" -geometry +229+20 -composite \
        "$o/install_normal.jpg" -geometry +112+84 -composite \
        "$tmp/p_panel.png"
    $im "$tmp/p_signin.png" "$tmp/p_panel.png" -geometry +3+180 -composite "$tmp/p_install.png"
    # Server window, running, with some log lines.
    $im "$o/status_page.jpg" \
        \( "$o/minimise_normal.jpg" -crop 30x30+0+0 +repage \) -geometry +226+0 -composite \
        \( "$o/close_normal.jpg" -crop 30x30+0+0 +repage \) -geometry +256+0 -composite \
        "$o/running.jpg" -geometry +256+87 -composite \
        -fill '#2C2C2C' -draw 'rectangle 22,159 271,423' \
        -font "$font" -pointsize 16 -fill black -annotate +19+106 '星河网咖（旗舰店）' \
        -pointsize 12 -fill '#ECECEC' \
        -annotate +24+173 '[9:5:3]  启动完毕' \
        -annotate +24+189 '[9:5:5]  Web服务已启动' \
        -annotate +24+205 '[9:10:8]  [更新] 已更新了3个文件' \
        "$tmp/p_server.png"
    # Same window, stopped, with the buttons in their other states.
    $im "$o/status_page.jpg" \
        \( "$o/minimise_over.jpg" -crop 30x30+0+0 +repage \) -geometry +226+0 -composite \
        \( "$o/close_over.jpg" -crop 30x30+0+0 +repage \) -geometry +256+0 -composite \
        "$o/stopped.jpg" -geometry +256+87 -composite \
        -fill '#2C2C2C' -draw 'rectangle 22,159 271,423' \
        "$tmp/p_server2.png"
    $im -background '#B8BCC2' "$tmp/p_signin.png" "$tmp/p_install.png" \
        "$tmp/p_server.png" "$tmp/p_server2.png" -bordercolor '#B8BCC2' -border 8 \
        +append "$tmp/p_row1.png"
    # Every picture, labelled; the icon on a dark and a light half.
    bg='#B8BCC2'
    $im -size 160x80 xc:'#1F1F1F' -size 160x80 xc:'#F3F3F3' -append \
        \( "ICO:$o/qorvex.ico" \) -gravity center -composite "$tmp/icon_on_both.png"
    tile() { # FILE LABEL -> stdout (miff)
        $im \( "$1" \) \( -background "$bg" -fill black -font "$font" -pointsize 11 label:"$2" \) \
            -background "$bg" -gravity center -append -bordercolor "$bg" -border 8 miff:-
    }
    row() { # OUT FILE...
        row_out=$1; shift
        for f in "$@"; do
            case $f in
                icon) tile "$tmp/icon_on_both.png" qorvex.ico ;;
                *) tile "$o/$f" "$f" ;;
            esac
        done | $im -background "$bg" - -gravity North +append "$row_out"
    }
    row "$tmp/p_row2.png" signin_button_normal.jpg signin_button_over.jpg signin_button_pressed.jpg \
        signin_close_normal.jpg signin_close_over.jpg signin_close_pressed.jpg
    row "$tmp/p_row3.png" choose_drive_normal.jpg choose_drive_over.jpg install_normal.jpg \
        install_over.jpg drive_icon.jpg running.jpg stopped.jpg
    row "$tmp/p_row4.png" minimise_normal.jpg minimise_over.jpg minimise_pressed.jpg \
        close_normal.jpg close_over.jpg close_pressed.jpg icon
    row "$tmp/p_row5.png" signin_background.jpg install_panel.jpg status_page.jpg
    $im -background '#B8BCC2' "$tmp/p_row1.png" "$tmp/p_row2.png" "$tmp/p_row3.png" \
        "$tmp/p_row4.png" "$tmp/p_row5.png" -gravity NorthWest -append \
        +repage -depth 8 -scale 200% "$preview"
    echo "preview: $preview"
fi
