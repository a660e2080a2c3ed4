#!/usr/bin/env bash
# Moves an existing catalogue database to the listener procedures, in two
# steps (docs/DATABASE.md, "Moving an existing database to the procedures"):
#
#   scripts/migrate-db.sh procedures DATABASE LOGIN [CLIENT OPTIONS...]
#       creates (or replaces) the listener procedures of store/schema.sql in
#       DATABASE and gives LOGIN, the program's login, EXECUTE on them. Every
#       release of the program keeps working: this one calls the procedures,
#       earlier ones send their statements through the rights LOGIN still has.
#   scripts/migrate-db.sh revoke DATABASE LOGIN [CLIENT OPTIONS...]
#       once no earlier release is in use: takes LOGIN's rights on radiouser
#       away, so that it reads and changes listener rows only through the
#       procedures and no longer reads the table.
#
# LOGIN is written as in GRANT: "'vavur'@'%'". The client options reach the
# mariadb client as they are (an administrator's login that may create
# routines in DATABASE and grant on them, e.g. -u admin -p -h db.example.com);
# that login becomes the procedures' definer and must keep SELECT, INSERT and
# UPDATE on radiouser. With --print in place of the options, the statements
# are printed and nothing is sent.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
die() { echo "migrate-db.sh: $*" >&2; exit 1; }

step=${1:-}; db=${2:-}; login=${3:-}
[[ ($step == procedures || $step == revoke) && -n $db && -n $login ]] ||
  die "usage: $0 procedures|revoke DATABASE LOGIN [--print | CLIENT OPTIONS...]"
shift 3
# Both go into the statements' text: only plain names pass.
[[ $db =~ ^[A-Za-z0-9_]+$ ]] || die "DATABASE must be letters, digits and '_': $db"
[[ $login =~ ^\'[A-Za-z0-9_.-]+\'@\'[A-Za-z0-9_.:%-]+\'$ ]] || die "LOGIN must read 'name'@'host': $login"

procedures=(radiouser_find radiouser_add radiouser_update radiouser_upload_favourites)

statements() {
  echo "USE \`$db\`;"
  case $step in
    procedures)
      # From the marker line to the end of the schema: the procedures only.
      sed -n '/^-- The listener procedures\./,$p' "$here/../store/schema.sql" | grep -q 'CREATE PROCEDURE' ||
        die "store/schema.sql holds no listener procedures"
      sed -n '/^-- The listener procedures\./,$p' "$here/../store/schema.sql"
      for p in "${procedures[@]}"; do
        echo "GRANT EXECUTE ON PROCEDURE \`$db\`.$p TO $login;"
      done
      ;;
    revoke)
      echo "REVOKE SELECT, INSERT, UPDATE ON \`$db\`.radiouser FROM $login;"
      ;;
  esac
}

if [[ ${1:-} == --print ]]; then
  statements
else
  statements | mariadb "$@"
fi
