# Sourced by run.sh: a network namespace of its own for the daemon, so that
# the interfaces it configures are never the host's.  The daemon's side
# holds lo and one veth end, mapped as "eth0"; the other end sits in a peer
# namespace where dnsmasq hands out addresses on 10.77.0.0/24.  A second
# veth end, mapped as "wlan1", carries the console's own access point; its
# other end sits in a client namespace, where a device can join with
#   ip netns exec vyk<pid>c busybox udhcpc -i vyk<pid>w1 -s scripts/udhcpc-lease.sh
#   netns_up      creates the namespaces, the veth pairs and dnsmasq
#   netns_exec    replaces the calling (sub)shell with a command in the
#                 daemon's namespace, the map set, so its pid is the command's
#   netns_down    ends every process left in the namespaces and removes them
NETNS_TAG="vyk$$"
NETNS_DAEMON="${NETNS_TAG}d"
NETNS_PEER="${NETNS_TAG}p"
NETNS_LINK="${NETNS_TAG}e0"
NETNS_PEER_LINK="${NETNS_TAG}e1"
NETNS_CLIENT="${NETNS_TAG}c"
NETNS_AP_LINK="${NETNS_TAG}w0"
NETNS_CLIENT_LINK="${NETNS_TAG}w1"
NETNS_SUBNET="${VYK_RUN_SUBNET:-10.77.0}"
NETNS_PIDFILE="/tmp/${NETNS_TAG}-dnsmasq.pid"

netns_up() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh: network namespaces need root" >&2
    return 1
  fi
  ip netns add "$NETNS_DAEMON"
  ip netns add "$NETNS_PEER"
  ip -n "$NETNS_DAEMON" link set lo up
  ip -n "$NETNS_PEER" link set lo up
  ip -n "$NETNS_DAEMON" link add "$NETNS_LINK" type veth peer name "$NETNS_PEER_LINK"
  ip -n "$NETNS_DAEMON" link set "$NETNS_PEER_LINK" netns "$NETNS_PEER"
  ip -n "$NETNS_PEER" addr add "$NETNS_SUBNET.1/24" dev "$NETNS_PEER_LINK"
  ip -n "$NETNS_PEER" link set "$NETNS_PEER_LINK" up
  ip netns exec "$NETNS_PEER" dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --port=0 \
    --bind-interfaces --interface="$NETNS_PEER_LINK" \
    --dhcp-range="$NETNS_SUBNET.100,$NETNS_SUBNET.150,255.255.255.0,1h" \
    --dhcp-option=3,"$NETNS_SUBNET.1" --dhcp-option=6,"$NETNS_SUBNET.1" \
    --dhcp-leasefile=/dev/null --pid-file="$NETNS_PIDFILE"
  ip netns add "$NETNS_CLIENT"
  ip -n "$NETNS_CLIENT" link set lo up
  ip -n "$NETNS_DAEMON" link add "$NETNS_AP_LINK" type veth peer name "$NETNS_CLIENT_LINK"
  ip -n "$NETNS_DAEMON" link set "$NETNS_CLIENT_LINK" netns "$NETNS_CLIENT"
  ip -n "$NETNS_CLIENT" link set "$NETNS_CLIENT_LINK" up
}

netns_exec() {
  exec ip netns exec "$NETNS_DAEMON" env VYK_NET_IFMAP="eth0=$NETNS_LINK,wlan1=$NETNS_AP_LINK,lo0=lo" "$@"
}

# Processes still inside a namespace keep it, and its veths, alive.
netns_kill() {
  local p
  for p in $(ip netns pids "$1" 2>/dev/null); do
    kill "$p" 2>/dev/null || true
  done
}

netns_down() {
  if [ -f "$NETNS_PIDFILE" ]; then
    kill "$(cat "$NETNS_PIDFILE")" 2>/dev/null || true
    rm -f "$NETNS_PIDFILE"
  fi
  local ns
  for ns in "$NETNS_CLIENT" "$NETNS_PEER" "$NETNS_DAEMON"; do
    netns_kill "$ns"
    ip netns del "$ns" 2>/dev/null || true
  done
}
