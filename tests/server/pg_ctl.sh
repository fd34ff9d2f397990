#!/usr/bin/env bash
# A throw-away PostgreSQL cluster on a loopback port for the result service's tests and
# benchmarks. PostgreSQL refuses to run as root, so as root the server runs as the
# `postgres` user.
#   pg_ctl.sh start PORT        prints DIR=<cluster dir> and URL=postgresql://... (database tallyforge)
#   pg_ctl.sh keep DIR PORT     the same for a cluster kept in DIR between runs: made there the
#                               first time, started again on PORT after that
#   pg_ctl.sh createdb PORT NAME
#   pg_ctl.sh amcheck PORT NAME checks every table and index of the database (pg_amcheck)
#   pg_ctl.sh psql PORT NAME SQL runs the statements in the database, stopping at an error
#   pg_ctl.sh restart DIR [S]   stops the server (fast: sessions are cut off), waits S seconds
#                               (default 0) and starts it again on the same port
#   pg_ctl.sh halt DIR          stops a kept cluster and leaves DIR as it is
#   pg_ctl.sh stop DIR          stops the cluster and removes DIR
# The cluster is made under TALLYFORGE_PG_PARENT (default /tmp).
# Exit status 77: PostgreSQL's server programs are not installed.
set -euo pipefail

bin=${PG_BIN:-}
if [ -z "$bin" ]; then
  for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$candidate/initdb" ] && { bin=$candidate; break; }
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "PostgreSQL server programs not found (Debian package postgresql)"
  exit 77
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    id postgres >/dev/null 2>&1 || { echo "running as root but there is no postgres user"; exit 77; }
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A new cluster in DIR/data, listening on loopback once started.
make_cluster() {
  local dir=$1
  chmod 755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  if ! as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log"; return 1
  fi
  printf "listen_addresses = '127.0.0.1'\nunix_socket_directories = '%s'\nmax_connections = 200\n" "$dir" \
    >>"$dir/data/postgresql.conf"
}

# Starts the cluster in DIR on PORT, waiting up to SECONDS. The port goes in the
# configuration file rather than on the command line, so that restart needs no options.
start_on() {
  local dir=$1 port=$2 seconds=$3
  sed -i '/^port = /d' "$dir/data/postgresql.conf"
  printf "port = %s\n" "$port" >>"$dir/data/postgresql.conf"
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t "$seconds" start >/dev/null
}

announce() {
  echo "DIR=$1"
  echo "URL=postgresql://postgres@127.0.0.1:$2/tallyforge"
}

case "${1:-}" in
  start)
    port=${2:?port}
    dir=$(mktemp -d "${TALLYFORGE_PG_PARENT:-/tmp}/tallyforge-pg.XXXXXX")
    make_cluster "$dir" || { rm -rf "$dir"; exit 1; }
    start_on "$dir" "$port" 60 || { cat "$dir/server.log"; rm -rf "$dir"; exit 1; }
    as_owner "$bin/createdb" -h 127.0.0.1 -p "$port" -U postgres tallyforge
    announce "$dir" "$port"
    ;;
  createdb)
    as_owner "$bin/createdb" -h 127.0.0.1 -p "${2:?port}" -U postgres "${3:?name}"
    ;;
  amcheck)
    as_owner "$bin/pg_amcheck" --install-missing --heapallindexed -h 127.0.0.1 -p "${2:?port}" \
      -U postgres "${3:?name}"
    ;;
  psql)
    as_owner "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "${2:?port}" -U postgres -d "${3:?name}" \
      -c "${4:?sql}"
    ;;
  restart)
    dir=${2:?dir}
    case "$dir" in */tallyforge-pg.??????) ;; *) echo "not a cluster made by this script: $dir"; exit 2 ;; esac
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
    sleep "${3:-0}"
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null
    ;;
  keep)
    dir=${2:?dir}; port=${3:?port}
    if [ ! -d "$dir/data" ]; then
      mkdir -p "$dir"
      make_cluster "$dir" || exit 1
      fresh=1
    elif as_owner "$bin/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
      # Still running after a run that died before it could halt it.
      as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 600 stop >/dev/null
    fi
    start_on "$dir" "$port" 600 || { tail -20 "$dir/server.log"; exit 1; }
    [ -n "${fresh:-}" ] && as_owner "$bin/createdb" -h 127.0.0.1 -p "$port" -U postgres tallyforge
    announce "$dir" "$port"
    ;;
  halt)
    as_owner "$bin/pg_ctl" -D "${2:?dir}/data" -m fast -w -t 600 stop >/dev/null
    ;;
  stop)
    dir=${2:?dir}
    case "$dir" in */tallyforge-pg.??????) ;; *) echo "not a cluster made by this script: $dir"; exit 2 ;; esac
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null || true
    rm -rf "$dir"
    ;;
  *)
    sed -n '2,16p' "$0"
    exit 2
    ;;
esac
