# A pool of background jobs, at most $pool_size at once (default: one per core), for scripts that
# run independent steps side by side. Sourced; the caller defines pool_ended NAME, run when a
# job ends (to show what it wrote).
#   pool_run NAME COMMAND...  starts COMMAND in the background once a slot is free
#   pool_wait                 waits for every job; pool_failed then names the jobs that failed
declare -A pool_jobs=()  # pid -> name
pool_failed=()
pool_size=${pool_size:-$(nproc)}

# Waits for one job to end. bash may already have collected a job that ended while nothing
# waited, and `wait -n` does not see such a job again, so a job found gone is waited for by its
# pid (which still gives its status) before waiting for the next to end.
pool_reap() {
  local pid= status candidate
  while [ -z "$pid" ]; do
    status=0
    for candidate in "${!pool_jobs[@]}"; do
      if ! kill -0 "$candidate" 2>/dev/null; then pid=$candidate; break; fi
    done
    if [ -n "$pid" ]; then
      wait "$pid" || status=$?
    else
      wait -n -p pid "${!pool_jobs[@]}" || status=$?
    fi
  done
  pool_ended "${pool_jobs[$pid]}"
  [ "$status" = 0 ] || pool_failed+=("${pool_jobs[$pid]}")
  unset "pool_jobs[$pid]"
}

pool_run() {
  local name=$1
  shift
  while [ ${#pool_jobs[@]} -ge "$pool_size" ]; do pool_reap; done
  "$@" &
  pool_jobs[$!]=$name
}

pool_wait() {
  while [ ${#pool_jobs[@]} -gt 0 ]; do pool_reap; done
}
