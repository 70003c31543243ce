#!/usr/bin/env bash
# Prints how many cores this process may use: nproc, lowered to a CPU quota of the control group
# (a container limited to 2 CPUs on a 16-core host has 2, though nproc says 16).
cores=$(nproc)
quota=
if [ -r /sys/fs/cgroup/cpu.max ]; then
  read -r q period </sys/fs/cgroup/cpu.max
  [ "$q" != max ] && quota="$q $period"
elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ] && [ -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]; then
  q=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)
  [ "$q" -gt 0 ] 2>/dev/null && quota="$q $(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)"
fi
if [ -n "$quota" ]; then
  set -- $quota
  allowed=$(( ($1 + $2 - 1) / $2 ))
  [ "$allowed" -ge 1 ] && [ "$allowed" -lt "$cores" ] && cores=$allowed
fi
echo "$cores"
