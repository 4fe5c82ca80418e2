#!/bin/sh
# Lease script for busybox udhcpc in run.sh's client namespace: puts the
# leased address and the router on the interface.  Name servers are left
# alone, so the host's resolver file is never written.
case "$1" in
  deconfig)
    ip addr flush dev "$interface"
    ip link set "$interface" up
    ;;
  bound|renew)
    ip addr flush dev "$interface"
    ip addr add "$ip/${mask:-24}" dev "$interface"
    if [ -n "$router" ]; then
      ip route replace default via "${router%% *}" dev "$interface"
    fi
    ;;
esac
exit 0
