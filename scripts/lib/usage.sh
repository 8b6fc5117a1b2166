# Sourced by the scripts for their arguments; a script's usage is its header comment (the
# comment lines after the first line, up to the first line of code).
#   usage_help "$@"    --help or -h as the first argument: the usage on stdout, exit 0
#   usage_none "$@"    as usage_help; any other argument is refused (a script that takes none)
#   usage_plain "$@"   as usage_help; an argument with a leading "-" is refused (no options)
#   usage_error TEXT   TEXT and the usage on stderr, exit 2
usage_text() {
    sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
}
usage_help() {
    case "${1-}" in --help | -h) usage_text; exit 0 ;; esac
}
usage_error() {
    echo "$(basename "$0"): $1" >&2
    usage_text >&2
    exit 2
}
usage_plain() {
    usage_help "$@"
    for a in "$@"; do
        case "$a" in -*) usage_error "unknown option $a" ;; esac
    done
}
usage_none() {
    usage_help "$@"
    [ $# -eq 0 ] || usage_error "takes no arguments, not \"$1\""
}
