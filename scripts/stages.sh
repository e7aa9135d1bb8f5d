# Stage headings and their times, for the project's long scripts (sourced, not run):
#   stage "board build"     starts a stage ("== board build"), ending the one before with its time
#   stages_done             ends the last one and lists every stage's time and the total
# A stage that fails says so with its time as the script exits.
stage_names=()
stage_seconds=()
stage_now=
stage_start=0

stage_end() {
  if [ -n "$stage_now" ]; then
    local took=$((SECONDS - stage_start))
    stage_names+=("$stage_now")
    stage_seconds+=("$took")
    echo "== $stage_now: done in $took s"
    stage_now=
  fi
}

stage() {
  stage_end
  stage_now=$1
  stage_start=$SECONDS
  echo "== $1"
}

stages_done() {
  stage_end
  echo "== stage times"
  local i
  for i in "${!stage_names[@]}"; do
    printf '  %6d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  done
  printf '  %6d s  in all\n' "$SECONDS"
}

stage_failed() {
  if [ "$1" -ne 0 ] && [ -n "$stage_now" ]; then
    echo "== $stage_now: FAILED after $((SECONDS - stage_start)) s (exit code $1)" >&2
  fi
}
trap 'stage_failed $?' EXIT
