#!/usr/bin/env bash
# Starts or stops two HTTP proxies on loopback for the proxy tests: one open, one with
# Basic authentication. Each logs the connections it makes to DIR/<name>.log.
# Usage: test-tinyproxy.sh start|stop DIR OPEN_PORT AUTH_PORT
set -euo pipefail
action="$1"; dir="$2"; open_port="$3"; auth_port="$4"

stop_all() {
  for name in open auth; do
    if [ -f "$dir/$name.pid" ]; then
      kill "$(cat "$dir/$name.pid")" 2>/dev/null || true
      rm -f "$dir/$name.pid"
    fi
  done
}

write_conf() {  # name port [auth]
  local run_as=()
  {
    echo "Port $2"
    echo "Listen 127.0.0.1"
    echo "Timeout 60"
    echo "LogFile \"$dir/$1.log\""
    echo "LogLevel Connect"
    echo "PidFile \"$dir/$1.pid\""
    echo "MaxClients 20"
    echo "Allow 127.0.0.1"
    echo "DisableViaHeader Yes"
    if [ "$(id -u)" -eq 0 ]; then echo "User root"; echo "Group root"; fi
    if [ "${3:-}" = auth ]; then echo "BasicAuth proxyuser Proxy-pass-1"; fi
  } >"$dir/$1.conf"
}

case "$action" in
  start)
    stop_all
    rm -rf "$dir"; mkdir -p "$dir"
    write_conf open "$open_port"
    write_conf auth "$auth_port" auth
    tinyproxy -c "$dir/open.conf"
    tinyproxy -c "$dir/auth.conf"
    for _ in $(seq 1 100); do
      [ -f "$dir/open.pid" ] && [ -f "$dir/auth.pid" ] && break
      sleep 0.05
    done
    for port in "$open_port" "$auth_port"; do
      if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "tinyproxy is not listening on port $port" >&2
        cat "$dir"/*.log >&2 || true
        exit 1
      fi
    done
    ;;
  stop)
    stop_all
    ;;
  *) echo "usage: $0 start|stop DIR OPEN_PORT AUTH_PORT" >&2; exit 2 ;;
esac
