#!/usr/bin/env bash
# Starts or stops the Dovecot server the mail tests use: POP3 and IMAP, plain and TLS, on
# the standard ports of a loopback address of its own, with a test CA made here, and
# the test users' maildirs under DIR.
#   DIR/ca.pem            the CA that signed the server certificate (tests trust it)
#   every user name logs in with the password Mail-pass-1
#   DIR/home/<user>/Maildir  (folders writable by the mail user: tests make them 0777)
# Usage: test-dovecot.sh start|stop DIR ADDRESS
set -euo pipefail
action="$1"; dir="$2"; address="$3"

stop_server() {
  if [ -f "$dir/run/master.pid" ]; then
    pid="$(cat "$dir/run/master.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
}

case "$action" in
  start)
    stop_server
    rm -rf "$dir"; mkdir -p "$dir/run" "$dir/state" "$dir/home"
    # the test CA and a server certificate for the address
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Tavrin test CA" \
      -keyout "$dir/ca.key" -out "$dir/ca.pem" >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$address" -keyout "$dir/server.key" -out "$dir/server.csr" \
      >/dev/null 2>&1
    printf 'subjectAltName=IP:%s\n' "$address" > "$dir/san.ext"
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 30 \
      -extfile "$dir/san.ext" -out "$dir/server.pem" >/dev/null 2>&1
    cat > "$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
info_log_path = $dir/dovecot.log
listen = $address
protocols = imap pop3
ssl = yes
ssl_cert = <$dir/server.pem
ssl_key = <$dir/server.key
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0

mail_location = maildir:~/Maildir
first_valid_uid = 1
default_internal_user = dovecot
default_login_user = dovenull
passdb {
  driver = static
  args = password=Mail-pass-1
}
userdb {
  driver = static
  args = uid=dovecot gid=dovecot home=$dir/home/%u
}
service imap-login {
  inet_listener imap {
    port = 143
  }
  inet_listener imaps {
    port = 993
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    port = 110
  }
  inet_listener pop3s {
    port = 995
    ssl = yes
  }
}
service anvil {
  chroot =
}
service imap-login {
  chroot =
}
service pop3-login {
  chroot =
}
pop3_uidl_format = %08Xu%08Xv
CONF
    # under a moved clock (scripts/test-moved-clock.sh) the certificates above are made for
    # that clock, but the server keeps the real one: it cleans its environment for its
    # processes, and a clock that jumps between them stops it from serving
    env -u LD_PRELOAD -u FAKETIME dovecot -c "$dir/dovecot.conf" </dev/null >/dev/null 2>&1
    for _ in $(seq 1 100); do
      if (exec 3<>/dev/tcp/"$address"/143) 2>/dev/null; then break; fi
      sleep 0.1
    done
    if ! (exec 3<>/dev/tcp/"$address"/143) 2>/dev/null; then
      echo "Dovecot did not start; its log follows:" >&2
      tail -n 20 "$dir/dovecot.log" >&2 || true
      exit 1
    fi
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: $0 start|stop DIR ADDRESS" >&2
    exit 2
    ;;
esac
