# Source this file: a real Dovecot POP3 and IMAP server for one test run.
#   dovecot_session_start DIR ADDRESS [USER...]
#       writes a config under DIR, makes one passwd-file user per name (password
#       "pw-NAME", Maildir at DIR/home/NAME/Maildir, owned by nobody as Dovecot
#       refuses mail access as root), listens on ADDRESS:110 (POP3) and
#       ADDRESS:143 (IMAP) and exports QUORVANE_DOVECOT_ADDRESS,
#       QUORVANE_DOVECOT_HOME (DIR/home), QUORVANE_DOVECOT_LOG and
#       QUORVANE_DOVECOT_CONF (the config, for doveadm -c)
#       With DOVECOT_SESSION_EXTRA_CONF naming a file, its settings follow
#       the others (and so override them): TLS, more listeners.
#   dovecot_session_stop  stops the master process that start made, by its id

dovecot_session_start() {
    local dir=$1 address=$2
    shift 2
    local users=${*:-pop3 mail ui e2e demo imap}
    mkdir -p "$dir/run" "$dir/home"
    : >"$dir/passwd"
    local user
    for user in $users; do
        echo "$user:{PLAIN}pw-$user:65534:65534::$dir/home/$user" >>"$dir/passwd"
        mkdir -p "$dir/home/$user/Maildir/new" "$dir/home/$user/Maildir/cur" "$dir/home/$user/Maildir/tmp"
    done
    chown -R 65534:65534 "$dir/home"
    chmod 755 "$dir"
    cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/run/state
instance_name = quorvane-$address
protocols = pop3 imap
listen = $address
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
log_path = $dir/dovecot.log
info_log_path = $dir/dovecot.log
mail_location = maildir:~/Maildir
# Folders named as most servers name them: Lists/Dev.
namespace inbox {
  inbox = yes
  separator = /
}
first_valid_uid = 1
default_internal_user = nobody
default_internal_group = nogroup
default_login_user = nobody
pop3_logout_format = top=%t/%p, retr=%r/%b, del=%d/%m, size=%s
# Watching connections of many accounts of one user come from one address.
mail_max_userip_connections = 100
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd
}
userdb {
  driver = passwd-file
  args = $dir/passwd
}
service pop3-login {
  inet_listener pop3 {
    address = $address
    port = 110
  }
  inet_listener pop3s {
    port = 0
  }
}
service imap-login {
  inet_listener imap {
    address = $address
    port = 143
  }
  inet_listener imaps {
    port = 0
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
CONF
    if [ -n "${DOVECOT_SESSION_EXTRA_CONF:-}" ]; then
        cat "$DOVECOT_SESSION_EXTRA_CONF" >>"$dir/dovecot.conf"
    fi
    mkdir -p "$dir/run/state"
    /usr/sbin/dovecot -c "$dir/dovecot.conf" </dev/null >"$dir/start.log" 2>&1 || true
    local i
    for i in $(seq 1 100); do
        [ -s "$dir/run/master.pid" ] && break
        sleep 0.1
    done
    DOVECOT_SESSION_PID=$(cat "$dir/run/master.pid" 2>/dev/null)
    if [ -z "$DOVECOT_SESSION_PID" ]; then
        cat "$dir/start.log" "$dir/dovecot.log" >&2 2>/dev/null
        return 1
    fi
    local port
    for port in 110 143; do
        for i in $(seq 1 100); do
            (exec 3<>/dev/tcp/$address/$port) 2>/dev/null && break
            sleep 0.1
        done
    done
    export QUORVANE_DOVECOT_ADDRESS=$address
    export QUORVANE_DOVECOT_HOME=$dir/home
    export QUORVANE_DOVECOT_LOG=$dir/dovecot.log
    export QUORVANE_DOVECOT_CONF=$dir/dovecot.conf
    DOVECOT_SESSION_DIR=$dir
    return 0
}

dovecot_session_stop() {
    if [ -n "${DOVECOT_SESSION_PID:-}" ]; then
        kill "$DOVECOT_SESSION_PID" 2>/dev/null || true
        local i
        for i in $(seq 1 50); do
            kill -0 "$DOVECOT_SESSION_PID" 2>/dev/null || break
            sleep 0.1
        done
        unset DOVECOT_SESSION_PID
    fi
    return 0
}
