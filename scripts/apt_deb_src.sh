#!/bin/sh
# Prints the deb-src entries the machine's apt sources lack, derived from
# its deb entries: for every deb entry whose URI and suite no deb-src entry
# names, a deb822 stanza with the same URI, suites, components and
# Signed-By. Reads the files apt reads under APT_ETC (default /etc/apt):
# sources.list and sources.list.d/*.list (one-line entries,
# "deb [options] URI suite components"), sources.list.d/*.sources (deb822
# stanzas); other names, such as a file renamed to switch it off, apt
# ignores and so does this. SKIP names a file to leave out (the one
# scripts/setup.sh writes, so that writing it again starts from the rest).
#   apt_deb_src.sh [APT_ETC [SKIP]]
set -eu
etc=${1:-/etc/apt}
skip=${2:-}
set --
for f in "$etc/sources.list" "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
  [ -f "$f" ] && [ "$f" != "$skip" ] || continue
  # apt skips parts whose names hold other characters than these.
  case "${f##*/}" in *[!A-Za-z0-9_.-]*) continue ;; esac
  set -- "$@" "$f"
done
[ $# -gt 0 ] || exit 0
exec awk '
function norm(uri) { sub(/\/+$/, "", uri); return uri }
function has(list, word,   w, n, i) {
  n = split(list, w, /[ \t\n]+/)
  for (i = 1; i <= n; i++) if (w[i] == word) return 1
  return 0
}
# One entry (types, URIs, suites, components, Signed-By as written in
# deb822): deb-src entries mark their URIs and suites as served, deb entries
# are kept for the end.
function entry(types, uris, suites, comps, signed,   u, s, nu, ns, i, j) {
  nu = split(uris, u, /[ \t\n]+/)
  ns = split(suites, s, /[ \t\n]+/)
  for (i = 1; i <= nu; i++) {
    if (u[i] == "" || u[i] ~ /^cdrom:/) continue
    if (has(types, "deb-src"))
      for (j = 1; j <= ns; j++) if (s[j] != "") served[norm(u[i]), s[j]] = 1
    if (has(types, "deb")) {
      n++; e_uri[n] = u[i]; e_suites[n] = suites; e_comps[n] = comps; e_signed[n] = signed
    }
  }
}
function words(v) { gsub(/[ \t\n]+/, " ", v); sub(/^ /, "", v); sub(/ $/, "", v); return v }
# deb822: fields of a stanza, a field continued on lines that start with
# blank space; comment lines anywhere.
function stanza_end() {
  if (("types" in f) && tolower(words(f["enabled"])) != "no")
    entry(words(f["types"]), f["uris"], words(f["suites"]), words(f["components"]), f["signed-by"])
  split("", f); last = ""
}
FNR == 1 { stanza_end(); deb822 = FILENAME ~ /\.sources$/ }
deb822 && /^#/ { next }
deb822 && /^[ \t]*$/ { stanza_end(); next }
deb822 && /^[ \t]/ { if (last != "") f[last] = f[last] "\n" $0; next }
deb822 {
  i = index($0, ":")
  if (i == 0) next
  last = tolower(substr($0, 1, i - 1)); f[last] = substr($0, i + 1)
  next
}
# One-line entries: a comment runs from # to the end of the line; options
# in brackets, signed-by=A,B being Signed-By: A B.
{
  sub(/#.*/, "")
  if ($1 != "deb" && $1 != "deb-src") next
  line = $0; sub(/^[ \t]*[^ \t]+[ \t]*/, "", line)
  opts = ""
  if (substr(line, 1, 1) == "[") {
    i = index(line, "]")
    if (i == 0) next
    opts = substr(line, 2, i - 2); line = substr(line, i + 1)
  }
  # A disc is no place for sources (and its name holds blanks).
  if (line ~ /^[ \t]*cdrom:/) next
  k = split(line, w, /[ \t]+/)
  m = 0
  for (i = 1; i <= k; i++) if (w[i] != "") v[++m] = w[i]
  if (m < 2) next
  comps = ""
  for (i = 3; i <= m; i++) comps = comps (i > 3 ? " " : "") v[i]
  signed = ""
  k = split(opts, o, /[ \t]+/)
  for (i = 1; i <= k; i++)
    if (tolower(o[i]) ~ /^signed-by=/) { signed = substr(o[i], 11); gsub(/,/, " ", signed); signed = " " signed }
  entry($1, v[1], v[2], comps, signed)
}
END {
  stanza_end()
  for (i = 1; i <= n; i++) {
    ns = split(e_suites[i], s, / /)
    suites = ""
    for (j = 1; j <= ns; j++)
      if (!((norm(e_uri[i]), s[j]) in served)) {
        suites = suites (suites == "" ? "" : " ") s[j]
        served[norm(e_uri[i]), s[j]] = 1
      }
    if (suites == "") continue
    printf "%sTypes: deb-src\nURIs: %s\nSuites: %s\n", (out++ ? "\n" : ""), e_uri[i], suites
    if (e_comps[i] != "") printf "Components: %s\n", e_comps[i]
    if (e_signed[i] != "") printf "Signed-By:%s\n", e_signed[i]
  }
}' "$@"
