# Opt-in: the catalogue database as a three-node MariaDB Galera cluster behind
# HAProxy, on loopback only (sourced by services.sh; `services.sh start
# cluster`, never started by a plain `start`). Each node is a mariadbd of its
# own under $VAVUR_STATE/cluster/nodeN with Debian's galera-4 provider, state
# transfer by rsync, and its own ports for clients, group communication,
# incremental and full state transfer; HAProxy spreads the program's
# connections over the nodes that answer its MySQL health check (a login
# without rights or password, allowed from 127.0.0.1 only) and stops sending
# to a node within about a second of its failing.
# The database "vavur" is made from store/schema.sql with the same logins and
# rights as the single server (db.sh), through node 1 before the others join.
#   cluster_node_kill N     SIGKILL node N (a crash: no shutdown)
#   cluster_node_start N    start node N again; it rejoins and catches up
# Exports VAVUR_CLUSTER_SERVER (HAProxy, host:port), VAVUR_CLUSTER_NODES (the
# nodes' host:port, space-separated), VAVUR_CLUSTER_DB_NAME, and the logins as
# VAVUR_CLUSTER_DB_USER / _PASSWORD (the program's) and
# VAVUR_CLUSTER_DB_ADMIN_USER / _PASSWORD.
cluster_nodes=3

_cluster_dir() { echo "$VAVUR_STATE/cluster"; }

_cluster_node_run() { # N [extra mariadbd options...]: starts node N in the background
  local n=$1; shift
  local d; d=$(_cluster_dir)/node$n
  local -a ports; read -r -a ports <"$d/ports" # client gcomm ist sst
  local peers=() i
  for i in $(seq "$cluster_nodes"); do peers+=("127.0.0.1:$(cut -d' ' -f2 "$(_cluster_dir)/node$i/ports")"); done
  local user=$(id -un)
  [[ $user == root ]] && user=mysql
  mariadbd --no-defaults --user="$user" --datadir="$d/data" --tmpdir="$d/tmp" --socket="$d/mysqld.sock" \
    --port="${ports[0]}" --bind-address=127.0.0.1 --skip-name-resolve \
    --pid-file="$d/mysqld.pid" --log-error="$d/error.log" \
    --character-set-server=latin5 --collation-server=latin5_turkish_ci \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --local-infile=0 \
    --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \
    --wsrep-on=ON --wsrep-provider=/usr/lib/galera/libgalera_smm.so \
    --wsrep-cluster-name="vavur_$(basename "$VAVUR_STATE")" --wsrep-node-name="node$n" \
    --wsrep-cluster-address="gcomm://$(IFS=,; echo "${peers[*]}")" \
    --wsrep-node-address="127.0.0.1:${ports[1]}" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:${ports[1]};ist.recv_addr=127.0.0.1:${ports[2]};gcache.size=64M" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:${ports[3]}" \
    "$@" >/dev/null 2>&1 &
  echo "$n $!" >>"$(_cluster_dir)/node-pids"
  record_pid cluster $! mariadbd
}

_cluster_node_pid() { awk -v n="$1" '$1 == n { p = $2 } END { print p }' "$(_cluster_dir)/node-pids"; }

# Synced: the node has joined the primary component and caught up.
_cluster_node_synced() { # N
  local d; d=$(_cluster_dir)/node$1
  [[ $(mariadb --no-defaults --socket="$d/mysqld.sock" -uroot -N -B \
       -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2) == Synced ]]
}

cluster_node_kill() { # N
  local pid; pid=$(_cluster_node_pid "$1")
  [[ -n $pid && -r /proc/$pid/comm && $(cat "/proc/$pid/comm") == mariadbd* ]] || die "node $1 is not running"
  kill -KILL "$pid"
  while [[ -d /proc/$pid ]]; do sleep 0.1; done
  # Killed on purpose: not a service that fell over.
  sed -i "/^$pid /d" "$VAVUR_STATE/cluster.pids"
}

cluster_node_start() { # N
  local pid; pid=$(_cluster_node_pid "$1")
  [[ -n $pid && -d /proc/$pid ]] && die "node $1 is running"
  _cluster_node_run "$1"
  wait_for 120 _cluster_node_synced "$1" || { tail -20 "$(_cluster_dir)/node$1/error.log" >&2; die "node $1 did not rejoin"; }
}

cluster_start() {
  command -v haproxy >/dev/null && [[ -f /usr/lib/galera/libgalera_smm.so ]] && command -v rsync >/dev/null ||
    die "the cluster needs galera-4, haproxy and rsync (scripts/deps.sh cluster)"
  stop_pids cluster
  local dir; dir=$(_cluster_dir)
  rm -rf "$dir"; mkdir -p "$dir"
  : >"$dir/node-pids"
  local user=$(id -un) n
  [[ $user == root ]] && user=mysql
  for n in $(seq "$cluster_nodes"); do
    local d=$dir/node$n
    mkdir -p "$d/data" "$d/tmp"
    echo "$(free_port) $(free_port) $(free_port) $(free_port)" >"$d/ports"
    [[ $user == mysql ]] && chown -R mysql:mysql "$d"
    mariadb-install-db --no-defaults --user="$user" --datadir="$d/data" --tmpdir="$d/tmp" \
      --auth-root-authentication-method=socket --skip-test-db >"$d/install.log" 2>&1 ||
      { cat "$d/install.log" >&2; die "mariadb-install-db failed for node $n"; }
  done

  # Node 1 founds the cluster; the database and logins are made there and
  # reach the others with their first state transfer.
  _cluster_node_run 1 --wsrep-new-cluster
  wait_for 60 _cluster_node_synced 1 || { cat "$dir/node1/error.log" >&2; die "node 1 did not start"; }
  local app_pw admin_pw direct_pw
  app_pw=$(gen_pass); admin_pw=$(gen_pass); direct_pw=$(gen_pass)
  {
    echo "CREATE USER 'vavur_app'@'127.0.0.1' IDENTIFIED BY '$app_pw';"
    echo "CREATE USER 'vavur_app'@'::1' IDENTIFIED BY '$app_pw';"
    echo "CREATE USER 'vavur_admin'@'127.0.0.1' IDENTIFIED BY '$admin_pw';"
    echo "CREATE USER 'vavur_direct'@'127.0.0.1' IDENTIFIED BY '$direct_pw';"
    # HAProxy's health check logs in as this login: no password, no rights.
    echo "CREATE USER 'haproxy_check'@'127.0.0.1';"
    _db_database_sql vavur
  } | mariadb --no-defaults --socket="$dir/node1/mysqld.sock" -uroot || die "could not create the cluster's schema"
  for n in $(seq 2 "$cluster_nodes"); do
    _cluster_node_run "$n"
    wait_for 120 _cluster_node_synced "$n" || { tail -30 "$dir/node$n/error.log" >&2; die "node $n did not join"; }
  done

  local port; port=$(free_port)
  {
    echo "global"
    echo "  maxconn 4000"
    echo "defaults"
    echo "  mode tcp"
    echo "  timeout connect 2s"
    echo "  timeout client 60s"
    echo "  timeout server 60s"
    # A refused connect to a node that just went down goes to another one.
    echo "  retries 2"
    echo "  option redispatch"
    echo "listen catalogue"
    echo "  bind 127.0.0.1:$port"
    echo "  balance leastconn"
    echo "  option mysql-check user haproxy_check post-41"
    for n in $(seq "$cluster_nodes"); do
      echo "  server node$n 127.0.0.1:$(cut -d' ' -f1 "$dir/node$n/ports") check inter 500ms fall 2 rise 2 on-marked-down shutdown-sessions"
    done
  } >"$dir/haproxy.cfg"
  haproxy -f "$dir/haproxy.cfg" -db >"$dir/haproxy.log" 2>&1 &
  record_pid cluster $! haproxy
  wait_for 30 mariadb --no-defaults -h 127.0.0.1 -P "$port" -u vavur_admin -p"$admin_pw" -e "SELECT 1" ||
    { cat "$dir/haproxy.log" >&2; die "HAProxy does not pass connections on"; }

  local nodes=() 
  for n in $(seq "$cluster_nodes"); do nodes+=("127.0.0.1:$(cut -d' ' -f1 "$dir/node$n/ports")"); done
  cat >"$VAVUR_STATE/env.d/cluster.sh" <<ENV
export VAVUR_CLUSTER_SERVER=127.0.0.1:$port
export VAVUR_CLUSTER_NODES="${nodes[*]}"
export VAVUR_CLUSTER_DB_NAME=vavur
export VAVUR_CLUSTER_DB_USER=vavur_app
export VAVUR_CLUSTER_DB_PASSWORD=$app_pw
export VAVUR_CLUSTER_DB_ADMIN_USER=vavur_admin
export VAVUR_CLUSTER_DB_ADMIN_PASSWORD=$admin_pw
ENV
  chmod 600 "$VAVUR_STATE/env.d/cluster.sh"
}

cluster_stop() {
  stop_pids cluster
  rm -rf "$(_cluster_dir)"
}
