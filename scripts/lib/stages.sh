# Running the stages of scripts/test: each stage's output goes to its log in
# $stage_logs, a failing stage shows the end of it, and the later stages run all the
# same. stage_summary names the failed stages, counts them ("N passed, N failed") and
# returns 1 when any failed.
stage_passed=0
stage_failed=()

# Runs the command after $1, the stage's name, with its output in the stage's log.
run_stage() {
  local name=$1 log="$stage_logs/$1.log" start=$SECONDS
  shift
  echo "== $name"
  if "$@" >"$log" 2>&1 </dev/null; then
    stage_passed=$((stage_passed + 1))
    echo "   passed ($((SECONDS - start)) s)"
  else
    stage_failed+=("$name")
    echo "   FAILED ($((SECONDS - start)) s); the end of $log:"
    tail -n 40 "$log" | sed 's/^/   | /'
  fi
}

stage_summary() {
  local name
  echo
  for name in "${stage_failed[@]}"; do
    echo "failed: $name"
  done
  echo "$stage_passed passed, ${#stage_failed[@]} failed"
  [ ${#stage_failed[@]} -eq 0 ]
}
