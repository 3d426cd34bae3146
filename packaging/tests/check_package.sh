#!/usr/bin/env bash
# Installs a configured, built tree into a scratch root and checks what a
# Debian user gets: the files, the menu entry, the man page, the completion,
# and the .deb and update bundle that CPack makes from the same tree.
#   check_package.sh BUILD_DIR APP_ID [--no-cpack]
set -uo pipefail # a grep that stops reading early would fail its pipe: none uses -q there
BUILD=$(cd "$1" && pwd)
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
APP_ID="$2"
CPACK=1
[[ "${3:-}" == --no-cpack ]] && CPACK=0
OUT="$BUILD/packaging/check"
ROOT="$OUT/root"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$OUT" && mkdir -p "$OUT"
DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr >"$OUT/install.log" 2>&1 || {
  cat "$OUT/install.log"
  fail "cmake --install"
  exit 1
}

expected=(
  usr/bin/brimvale
  usr/bin/brimvale-cli
  "usr/share/applications/$APP_ID.desktop"
  "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
  "usr/share/icons/hicolor/48x48/apps/$APP_ID.png"
  "usr/share/icons/hicolor/256x256/apps/$APP_ID.png"
  usr/share/man/man1/brimvale-cli.1
  usr/share/bash-completion/completions/brimvale-cli
  usr/share/doc/brimvale/copyright
)
for f in "${expected[@]}"; do [[ -f "$ROOT/$f" ]] || fail "missing $f"; done
for f in usr/bin/brimvale usr/bin/brimvale-cli; do [[ -x "$ROOT/$f" ]] || fail "$f is not executable"; done
# The reference service is installed only on request.
[[ ! -e "$ROOT/usr/bin/brimvale-service" ]] || fail "the default install carries brimvale-service"

# The menu entry: valid, naming a program and an icon that the tree has.
desktop="$ROOT/usr/share/applications/$APP_ID.desktop"
if [[ -f "$desktop" ]]; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  grep -qx 'Name=Brimvale Desktop' "$desktop" || fail "desktop entry Name"
  grep -qx 'Categories=Office;' "$desktop" || fail "desktop entry Categories"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [[ -x "$ROOT/usr/bin/$exec_name" ]] || fail "Exec=$exec_name is not in usr/bin"
  [[ "$(sed -n 's/^Icon=//p' "$desktop")" == "$APP_ID" ]] || fail "Icon is not $APP_ID"
fi

# The man page renders without a warning.
man_page="$ROOT/usr/share/man/man1/brimvale-cli.1"
if [[ -f "$man_page" ]]; then
  warnings=$(groff -man -Tutf8 -ww -z "$man_page" 2>&1)
  [[ -z "$warnings" ]] || fail "man page warnings: $warnings"
  MANWIDTH=80 man -l "$man_page" 2>/dev/null | grep 'brimvale-cli commands' >/dev/null || fail "man -l rendering"
fi

# The installed program runs from the tree (no build paths left in it).
cli="$ROOT/usr/bin/brimvale-cli"
"$cli" --help >"$OUT/help.txt" || fail "installed brimvale-cli --help"
if objdump -p "$cli" | grep -E 'R(UN)?PATH' >/dev/null; then fail "installed brimvale-cli keeps a build RPATH"; fi

# Completion: sub-commands, and command names from the installed program.
completion="$ROOT/usr/share/bash-completion/completions/brimvale-cli"
if [[ -f /usr/share/bash-completion/bash_completion && -f "$completion" ]]; then
  complete_words() { # complete_words WORD... → candidates for the last word
    bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _brimvale_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
  }
  complete_words "$cli" inv | grep -x invoke >/dev/null || fail "completion of invoke"
  complete_words "$cli" --data-dir /tmp upd | grep -x update >/dev/null || fail "completion after --data-dir"
  complete_words "$cli" invoke readPage | grep -x readPageById >/dev/null || fail "completion of command names"
fi

if ((CPACK)); then
  # The release script itself packs this build, signs with a throwaway key and
  # writes the releases folder.
  releases="$OUT/releases"
  "$SOURCE/scripts/package" --skip-build --build-dir "$BUILD" --throwaway-key \
    --base-url http://127.0.0.1:3000/ --notes "check" "$releases" >"$OUT/package.log" 2>&1 || {
    cat "$OUT/package.log"
    fail "scripts/package"
    exit 1
  }
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
  deb=$(ls "$BUILD"/brimvale_"$version"_*.deb 2>/dev/null | head -1)
  bundle=$(ls "$releases"/brimvale-"$version"-linux-*.tar.gz 2>/dev/null | head -1)
  [[ -n "$deb" && -n "$bundle" ]] || { fail "no .deb or no bundle"; exit 1; }

  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for pkg in libqt6webenginewidgets6 libqt6webchannel6 libqt6keychain1 libsodium23 libcurl4 libzip4 \
    libbrotli1 libsqlite3-0 libicu72 libsecret-1-0; do
    grep -Eq "(^|, )$pkg( |,|$)" <<<"$depends" || fail "the .deb does not depend on $pkg"
  done
  mkdir -p "$OUT/deb-root"
  dpkg -x "$deb" "$OUT/deb-root"
  for f in "${expected[@]}"; do [[ -f "$OUT/deb-root/$f" ]] || fail ".deb lacks $f"; done

  # The updater strips the one top-level folder and expects bin/ inside.
  listing=$(tar -tzf "$bundle")
  tops=$(cut -d/ -f1 <<<"$listing" | sort -u)
  [[ $(wc -l <<<"$tops") == 1 ]] || fail "the bundle has more than one top-level entry: $tops"
  for f in bin/brimvale bin/brimvale-cli; do
    grep -qx "$tops/$f" <<<"$listing" || fail "the bundle lacks $f"
  done
  if tar -tvzf "$bundle" | cut -c1 | grep '[lh]' >/dev/null; then fail "the bundle holds links"; fi

  # The signature verifies, and the description is one the reference service
  # answers an older client with, pointing at a bundle it serves.
  name=$(basename "$bundle")
  minisign -V -q -p "$releases/minisign.pub" -m "$bundle" || fail "minisign -V of the bundle"
  grep -F "file:$name" "$bundle.minisig" >/dev/null || fail "the trusted comment does not name $name"
  platform="linux-$(uname -m)"
  python3 - "$releases/$platform.json" "$bundle.minisig" "$version" "$platform" "$name" <<'PY' || fail "release description"
import base64, json, sys
path, sig, version, platform, name = sys.argv[1:]
d = json.load(open(path))
entry = d["platforms"][platform]
assert d["version"] == version and d["notes"] == "check" and d["pub_date"].endswith("Z"), d
assert entry["url"] == "http://127.0.0.1:3000/api/updates/files/" + name, entry["url"]
assert base64.b64decode(entry["signature"]) == open(sig, "rb").read()
PY
  service="$BUILD/bin/brimvale-service"
  if [[ -x "$service" ]]; then
    "$service" --host 127.0.0.1 --port 0 --db "$OUT/service.db" --releases-dir "$releases" >"$OUT/service.out" 2>"$OUT/service.err" &
    service_pid=$!
    for _ in $(seq 100); do port=$(head -1 "$OUT/service.out" | grep -o '[0-9]\+$'); [[ -n "$port" ]] && break; sleep 0.1; done
    base="http://127.0.0.1:$port"
    curl -sf "$base/api/updates/linux/$(uname -m)/0.0.1" -o "$OUT/offer.json" &&
      cmp -s "$OUT/offer.json" "$releases/$platform.json" || fail "the service does not offer the release"
    status=$(curl -s -o /dev/null -w '%{http_code}' "$base/api/updates/linux/$(uname -m)/$version")
    [[ "$status" == 204 ]] || fail "the service offers the release to its own version ($status)"
    curl -sf "$base/api/updates/files/$name" -o "$OUT/served.tar.gz" &&
      cmp -s "$OUT/served.tar.gz" "$bundle" || fail "the service does not serve the bundle"
    kill "$service_pid"
    wait "$service_pid" 2>/dev/null
  fi
fi

((failures == 0)) || exit 1
echo "install tree and packages: ok"
