# Sourced by the scripts' checks' tests: a scratch tree "$tmp", removed at exit, put, and
# expect_breach for a check "$check" that takes the tree as its argument.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

put() {  # put FILE LINE...: writes a file of the fixture tree
    mkdir -p "$tmp/$(dirname "$1")"
    f=$1
    shift
    printf '%s\n' "$@" > "$tmp/$f"
}

expect_breach() {  # expect_breach TEXT: the check fails on the tree and prints TEXT
    if out=$("$check" "$tmp" 2>&1); then
        echo "FAIL: $(basename "$check") passed; expected: $1"
        exit 1
    fi
    case "$out" in
    *"$1"*) ;;
    *) echo "FAIL: expected '$1' in:"; echo "$out"; exit 1 ;;
    esac
}
