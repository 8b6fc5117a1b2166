# Sourced by the scripts' checks' tests: a scratch tree "$tmp", removed at exit, and put.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

put() {  # put FILE LINE...: writes a file of the fixture tree
    mkdir -p "$tmp/$(dirname "$1")"
    f=$1
    shift
    printf '%s\n' "$@" > "$tmp/$f"
}
