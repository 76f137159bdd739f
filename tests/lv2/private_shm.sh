#!/usr/bin/env bash
# Runs a command with a /dev/shm of its own, where it can: JACK keeps its
# servers' registry in POSIX shared memory, and a server that ended without
# cleaning up (killed, or its machine's test stopped) stays registered there;
# enough of them and every new server fails with "Too many servers already
# active". In a mount namespace of its own, on an empty tmpfs, the test's
# server sees no other, and whatever it leaves goes with the namespace.
# Without the rights for that (not root, no user namespaces) the command runs
# as it is.
#
#   private_shm.sh COMMAND [ARG...]
set -euo pipefail
if [ "${KLARVEX_PRIVATE_SHM:-}" != 1 ] &&
   unshare --mount --propagation private true 2>/dev/null; then
  exec env KLARVEX_PRIVATE_SHM=1 unshare --mount --propagation private \
    bash -c 'mount -t tmpfs -o size=256m,mode=1777 tmpfs /dev/shm 2>/dev/null || echo "private_shm: the shared /dev/shm it is" >&2; exec "$@"' private_shm "$@"
fi
exec "$@"
