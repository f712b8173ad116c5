#!/bin/sh
# A sibling's command-line tool as the suite tests need one. The first argument picks what it
# does; any other call prints its arguments back as a JSON summary.
case "$1" in
  object)    printf '{"summary":"Offloaded 3 apps","message":"ignored"}\n' ;;
  message)   printf '{"summary":"","message":"Thawed everything"}\n' ;;
  array)     printf '[1, 2, 3]\n'; exit "${2:-0}" ;;
  stderr)    printf '\n  first problem  \nsecond problem\n' >&2; exit 2 ;;
  quiet-ok)  printf 'only a warning\n' >&2 ;;
  silent)    exit 3 ;;
  sleep)     sleep "${2:-30}"; printf 'woke up\n' ;;
  deaf)      trap '' TERM; sleep 30 ;;
  grandchild) (sleep 30 &); printf '{"summary":"left a helper running"}\n' ;;
  flood)     head -c 17000000 /dev/zero | tr '\0' 'x'; printf '\n' ;;
  *)         printf '{"summary":"args: %s"}\n' "$*" ;;
esac
