#!/usr/bin/env bash
# Starts or stops the MariaDB server the database tests use: loopback only, its own data
# folder, a test user with a password and a small sample database.
# Usage: test-mariadb.sh start|stop DIR PORT
set -euo pipefail
action="$1"; dir="$2"; port="$3"
sock="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"

stop_server() {
  if [ -f "$pidfile" ]; then
    pid="$(cat "$pidfile")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  fi
}

case "$action" in
  start)
    stop_server
    rm -rf "$dir"; mkdir -p "$dir/data"
    user_opt=()
    if [ "$(id -u)" -eq 0 ]; then user_opt=(--user=root); fi
    mariadb-install-db --no-defaults "${user_opt[@]}" --datadir="$dir/data" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1
    mariadbd --no-defaults "${user_opt[@]}" --datadir="$dir/data" --port="$port" --bind-address=127.0.0.1 \
      --socket="$sock" --pid-file="$pidfile" --skip-log-bin --innodb-buffer-pool-size=32M \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --log-error="$dir/error.log" >/dev/null 2>&1 &
    for _ in $(seq 1 300); do
      if mariadb --no-defaults -uroot --socket="$sock" -e "select 1" >/dev/null 2>&1; then break; fi
      sleep 0.1
    done
    if ! mariadb --no-defaults -uroot --socket="$sock" -e "select 1" >/dev/null 2>&1; then
      echo "MariaDB did not start; its log follows:" >&2
      tail -n 20 "$dir/error.log" >&2
      exit 1
    fi
    mariadb --no-defaults -uroot --socket="$sock" <<'SQL'
CREATE USER 'tavrin'@'127.0.0.1' IDENTIFIED BY 'Tav-pass-1';
CREATE USER 'tavrin'@'localhost' IDENTIFIED BY 'Tav-pass-1';
GRANT ALL PRIVILEGES ON *.* TO 'tavrin'@'127.0.0.1';
GRANT ALL PRIVILEGES ON *.* TO 'tavrin'@'localhost';
CREATE DATABASE sample CHARACTER SET utf8mb4;
CREATE TABLE sample.hold (
  id INT PRIMARY KEY,
  fund VARCHAR(64),
  amount DECIMAL(18,4),
  ratio DOUBLE,
  估值日期 DATE,
  updated DATETIME,
  note VARCHAR(64)
);
INSERT INTO sample.hold VALUES
  (1, '稳健一号', 1234.5000, 0.1, '2021-01-26', '2021-01-26 15:00:00', 'a,b'),
  (2, '成长"二号"', -0.0100, 100, '2021-01-27', '2021-01-27 09:30:05', NULL),
  (3, 'Fund €3', 0.0000, 1e16, '2021-01-26', NULL, 'line
break');
FLUSH PRIVILEGES;
SQL
    ;;
  stop)
    stop_server
    ;;
  *) echo "usage: $0 start|stop DIR PORT" >&2; exit 2 ;;
esac
