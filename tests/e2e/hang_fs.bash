# The program folder on a file system whose writes hang while a flag file
# exists, as a hung network share's do (hang_fs.py, FUSE). Sourced after
# e2e_lib.bash and e2e_init, never run alone.
#
# hang_fs_init first: it moves the program folder onto the file system;
# where FUSE cannot be mounted here it returns 1, HANG_FS_REASON saying why
# (a test then ends with HANG_FS_SKIP, which ctest reports as skipped). On
# exit the flag goes, the program and the drainers of its folder are killed,
# and the file system is unmounted, before e2e_cleanup runs.

HANG_FS_SKIP=77                         # the exit code of a script that cannot run here
HANG_FS_FLAG=""                         # while this file exists, writes hang
HANG_FS_PID=""                          # the file system's process
HANG_FS_REASON=""                       # why hang_fs_init could not mount
HANG_FS_SCRIPT="$(dirname "${BASH_SOURCE[0]}")/hang_fs.py"

# hang_fs_can_mount: FUSE is there and this user may mount (root, as the
# tests here run; elsewhere fusermount would be needed).
hang_fs_can_mount() {
  [ -c /dev/fuse ] && [ "$(id -u)" = 0 ] && "$E2E_PYTHON" -c 'import fusepy' 2>/dev/null
}

hang_fs_cleanup() {
  [ -n "$HANG_FS_FLAG" ] && rm -f "$HANG_FS_FLAG"
  if [ -n "$HANG_FS_PID" ]; then
    local pid
    for pid in "${E2E_PIDS[@]}" $(drainers_of_folder); do
      [ "$pid" = "$HANG_FS_PID" ] && continue
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    umount "$E2E_APP" 2>/dev/null || umount -l "$E2E_APP" 2>/dev/null || true
    wait_for 30 ended "$HANG_FS_PID" || kill -KILL "$HANG_FS_PID" 2>/dev/null || true
  fi
  e2e_cleanup
}

# hang_fs_mounted: the program folder is the file system's mount point.
hang_fs_mounted() { grep -qF " $E2E_APP fuse" /proc/mounts; }

hang_fs_init() {
  if ! hang_fs_can_mount; then
    HANG_FS_REASON="FUSE cannot be mounted here (/dev/fuse, root and python3-fusepy are needed)"
    return 1
  fi
  trap hang_fs_cleanup EXIT
  HANG_FS_FLAG="$E2E_DIR/hang"
  mkdir "$E2E_DIR/backing"
  find "$E2E_APP" -mindepth 1 -maxdepth 1 -exec mv -t "$E2E_DIR/backing" {} +
  "$E2E_PYTHON" "$HANG_FS_SCRIPT" "$E2E_DIR/backing" "$E2E_APP" "$HANG_FS_FLAG" \
    >"$E2E_DIR/hang_fs.log" 2>&1 &
  HANG_FS_PID=$!
  if ! wait_for 30 hang_fs_mounted; then
    HANG_FS_REASON="the FUSE file system did not mount: $(head -c 500 "$E2E_DIR/hang_fs.log")"
    return 1
  fi
}

# hang_writes: from now on every write to the program folder waits;
# writes_hang tells once one does.
hang_writes() {
  rm -f "$HANG_FS_FLAG.held"
  touch "$HANG_FS_FLAG"
}
writes_hang() { [ -e "$HANG_FS_FLAG.held" ]; }

# unhang_writes: the writes that wait go on, and later ones are not held.
unhang_writes() { rm -f "$HANG_FS_FLAG"; }
