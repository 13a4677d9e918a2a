#!/bin/sh
# scripts/apt_deb_src.sh over sample apt configurations: the deb-src entries
# it derives from deb822 and one-line sources, and what it leaves alone
# (entries that have their deb-src, disabled stanzas, comments, files apt
# does not read, the file named to skip).
#   apt_deb_src_test.sh SOURCE_DIR
set -eu
derive=$1/scripts/apt_deb_src.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
# check NAME: the derivation over $tmp/NAME (an /etc/apt) against $tmp/NAME.want.
check() {
  sh "$derive" "$tmp/$1" "$tmp/$1/sources.list.d/own.sources" >"$tmp/$1.got" ||
    { echo "apt_deb_src_test: $1: the script failed"; failed=1; return; }
  if ! cmp -s "$tmp/$1.want" "$tmp/$1.got"; then
    echo "apt_deb_src_test: $1: unexpected entries"; diff "$tmp/$1.want" "$tmp/$1.got" || true; failed=1
  fi
}

# deb822: several suites and URIs in one stanza, comment lines inside it, a
# stanza that has its deb-src, one switched off, a key given inline (kept as
# written, over several lines), a flat repository without components.
mkdir -p "$tmp/deb822/sources.list.d"
cat >"$tmp/deb822/sources.list.d/main.sources" <<'EOF'
# The archive.
Types: deb
# a comment inside the stanza
URIs: http://archive.example/debian
 http://mirror.example/debian/
Suites: trixie trixie-updates
Components: main contrib
Signed-By: /usr/share/keyrings/archive.gpg

Types: deb deb-src
URIs: http://security.example/debian-security
Suites: trixie-security
Components: main
Signed-By: /usr/share/keyrings/archive.gpg

Types: deb
Enabled: no
URIs: http://off.example/debian
Suites: trixie
Components: main
EOF
cat >"$tmp/deb822/sources.list.d/third.sources" <<'EOF'
types: deb
uris: http://third.example/repo
suites: ./
signed-by:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGT3
 -----END PGP PUBLIC KEY BLOCK-----
EOF
# A deb-src already there for one of the mirror's suites, in another file.
cat >"$tmp/deb822/sources.list.d/src.sources" <<'EOF'
Types: deb-src
URIs: http://mirror.example/debian
Suites: trixie-updates
Components: main contrib
EOF
cat >"$tmp/deb822.want" <<'EOF'
Types: deb-src
URIs: http://archive.example/debian
Suites: trixie trixie-updates
Components: main contrib
Signed-By: /usr/share/keyrings/archive.gpg

Types: deb-src
URIs: http://mirror.example/debian/
Suites: trixie
Components: main contrib
Signed-By: /usr/share/keyrings/archive.gpg

Types: deb-src
URIs: http://third.example/repo
Suites: ./
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGT3
 -----END PGP PUBLIC KEY BLOCK-----
EOF
check deb822

# One-line: options in brackets (signed-by among others, with and without
# blanks inside the brackets, two keys), comments, a commented-out deb-src,
# an entry with its deb-src, a disc; files apt does not read and the
# skipped file change nothing.
mkdir -p "$tmp/oneline/sources.list.d"
cat >"$tmp/oneline/sources.list" <<'EOF'
# The archive.
deb [arch=amd64 signed-by=/usr/share/keyrings/archive.gpg] http://archive.example/debian bookworm main non-free-firmware # trailing comment
# deb-src http://archive.example/debian bookworm main
deb [ signed-by=/etc/apt/keyrings/a.gpg,/etc/apt/keyrings/b.gpg ] http://other.example/apt stable main

  deb http://both.example/debian bookworm main
deb-src http://both.example/debian bookworm main
deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm contrib main
EOF
cat >"$tmp/oneline/sources.list.d/extra.list" <<'EOF'
deb http://extra.example/debian bookworm-backports main
EOF
echo 'deb http://disabled.example/debian bookworm main' >"$tmp/oneline/sources.list.d/off.list.disabled-by-farm"
echo 'deb http://disabled.example/debian bookworm main' >"$tmp/oneline/sources.list.d/off.sources.save"
printf 'Types: deb\nURIs: http://named.example/debian\nSuites: bookworm\n' >"$tmp/oneline/sources.list.d/bad name.sources"
printf 'Types: deb-src\nURIs: http://extra.example/debian\nSuites: bookworm-backports\n' >"$tmp/oneline/sources.list.d/own.sources"
cat >"$tmp/oneline.want" <<'EOF'
Types: deb-src
URIs: http://archive.example/debian
Suites: bookworm
Components: main non-free-firmware
Signed-By: /usr/share/keyrings/archive.gpg

Types: deb-src
URIs: http://other.example/apt
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/a.gpg /etc/apt/keyrings/b.gpg

Types: deb-src
URIs: http://extra.example/debian
Suites: bookworm-backports
Components: main
EOF
check oneline

# Every deb entry with its deb-src, or no sources at all: nothing to add.
mkdir -p "$tmp/complete/sources.list.d" "$tmp/none"
printf 'Types: deb deb-src\nURIs: http://archive.example/debian\nSuites: bookworm\nComponents: main\n' \
  >"$tmp/complete/sources.list.d/debian.sources"
: >"$tmp/complete.want"
: >"$tmp/none.want"
check complete
check none

[ "$failed" = 0 ] || exit 1
echo "apt_deb_src_test: ok"
