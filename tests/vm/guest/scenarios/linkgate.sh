# The link gate on a real wireless interface (mac80211_hwsim): the kernel
# knows wlan0 as a wireless interface, its driver has no link-state request
# of the box's own, so the interface counts as not connected and the command
# runs.
# media:
# needs: -1

load_module_with mac80211_hwsim radios=1
wait_until 30 "the simulated radio's interface wlan0 is there" test -d /sys/class/net/wlan0/phy80211 || exit 1
ip link set wlan0 up

# What the driver answers, asked directly.
probe=$(wext_probe wlan0)
check_eq "wlan0 answers SIOCGIWNAME as a wireless interface" "name ok IEEE 802.11" \
  "$(echo "$probe" | sed -n 's/^\(name .*\)$/\1/p')"
check_eq "wlan0's driver has no link-state request 0x8B37" "linkstate err EOPNOTSUPP" \
  "$(echo "$probe" | grep '^linkstate')"
check_eq "lo is no wireless interface" "name err EOPNOTSUPP" "$(wext_probe lo | grep '^name')"

rm -f /tmp/ran
out=$(boxtool -1 wlan0 0 touch /tmp/ran)
check "-1 wlan0 runs the command" test -f /tmp/ran
check_eq "-1 wlan0 prints nothing of its own" "" "$out"
check_eq "-1 lo_wlan0 runs the command with its words" "gate open" "$(boxtool -1 lo_wlan0 0 echo gate open)"
check_eq "-1 wlan0_nosuch runs the command" "ran" "$(boxtool -1 wlan0_nosuch 0 echo ran)"
