#!/bin/sh
# Runs a test program in a network namespace of its own, with nothing that leads out of it.
# libwebrtc's default gathering skips loopback interfaces, so 127.0.0.1 moves from lo to one end
# of a veth pair whose both ends stay inside (IPv6 off on them): the default path then gathers
# 127.0.0.1 on an interface it takes, and no traffic has any other address. Where the namespace
# cannot be made the program runs as it is and its tests skip with the reason. Listing the
# tests needs no namespace.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac
if ! reason="$(unshare -n true 2>&1)"; then
  HV_NETNS_REFUSED="unshare -n was refused (${reason:-no reason given})"
  export HV_NETNS_REFUSED
  exec "$@"
fi
exec unshare -n sh -c '
  if ! out="$(ip link set lo up 2>&1 &&
              ip addr del 127.0.0.1/8 dev lo 2>&1 &&
              ip link add hvns0 type veth peer name hvns1 2>&1 &&
              sysctl -qw net.ipv6.conf.hvns0.disable_ipv6=1 net.ipv6.conf.hvns1.disable_ipv6=1 2>&1 &&
              ip addr add 127.0.0.1/8 dev hvns0 2>&1 &&
              ip link set hvns0 up 2>&1 && ip link set hvns1 up 2>&1)"; then
    HV_NETNS_REFUSED="the namespace could not be set up (${out:-no ip command})"
    export HV_NETNS_REFUSED
  fi
  exec "$@"' sh "$@"
