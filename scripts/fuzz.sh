#!/usr/bin/env bash
# Builds every fuzz target of fuzz/ with clang (libFuzzer, ASan, UBSan) in
# build/fuzz and runs each on its committed seeds, then on new inputs,
# OX_FUZZ_PARALLEL targets at a time (default 3). Two ways:
#  - by default (the gate of .ci/run): after the seeds, a fixed number of new
#    inputs per target (the table below; OX_FUZZ_RUNS overrides it for all),
#    mutated from a fixed seed (OX_FUZZ_SEED, default 1): libFuzzer's -seed
#    and -runs at a fixed address layout, or for the targets listed as
#    unguided below a fixed set of inputs from scripts/fuzz_inputs.py; so
#    that one commit gets one verdict on any machine, loaded or not. No
#    wall-clock limit decides what runs.
#  - with OX_FUZZ_SECONDS set: open-ended, each target for that many seconds
#    from a seed of its own (a developer's search for new faults; what it
#    finds is mended and its input joins the corpus).
# A crash, a sanitizer report, an input that takes longer than
# OX_FUZZ_INPUT_SECONDS (default 60, libFuzzer's -timeout; see
# scripts/fuzz_target.sh) or a run that does not end in time fails it, with
# that target's log. One line per target tells inputs run, coverage reached,
# inputs added, peak memory, the slowest input and the target's time;
# OX_FUZZ_LOG_DIR keeps every target's whole log there. The build is the
# configure preset fuzz of CMakePresets.json (OX_FUZZ_BUILD_DIR names another
# folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OX_FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${OX_JOBS:-$(nproc)}
parallel=${OX_FUZZ_PARALLEL:-3}
seconds=${OX_FUZZ_SECONDS:-}
seed=${OX_FUZZ_SEED:-1}

# Targets whose coverage differs between two runs of one input however the
# run is set up: servers, sessions, modules and the discovery socket, whose
# threads' or datagrams' timing decides which edges they reach (the discovery
# socket ended on other coverage in two runs of the gate at two paths), and
# the HDF5 saves, the event nodes, the sequencer parser, the ZView templates,
# the ELF images, the MEM files and the waveform texts (which also cover
# differently from run to run of one binary at one path, measured: a
# MEM-file run from one seed went through the same inputs five executions
# apart in two runs and ended on other features). Two runs of libFuzzer from one seed add different inputs
# to the corpus early on (measured: even counting only which edges were hit)
# and from then on mutate differently. The gate feeds them a fixed set of
# mutated inputs instead (scripts/fuzz_inputs.py): unguided, but the same in
# every run.
unguided=" binmsg_connection capnp_session device_settings discovery_socket elf_image event_nodes hdf5_append mem_file module_data module_functions seqparse wave_text zview_template "

# New inputs per target in the gate: about 10 to 20 seconds of each on a
# 16-core machine running three at a time, so that the stage costs a few
# minutes. Targets that start servers, sessions or modules per input run
# fewer. A new target takes the default until it has a row.
runs_of() {
  case $1 in
    capnp_replies | compile_arguments | device_address | mat_element | node_paths | payload | vector_blocks)
      echo 200000 ;;
    discovery | elf_image | frames | impedance_calib_json | mem_file | scope_frames | seqparse | wave_text)
      echo 40000 ;;
    discovery_socket | node_props | seqcompile | wave_files | zview_template)
      echo 10000 ;;
    capnp_session | device_settings | settings_file)
      echo 400 ;;
    module_data)
      echo 60 ;;
    *)
      echo 2000 ;;
  esac
}

"$root/scripts/bootstrap.sh"
build_log=$(mktemp)
if ! { cmake -S "$root" --preset fuzz -B "$build" &&
       cmake --build "$build" --parallel "$jobs" --target fuzz_all; } >"$build_log" 2>&1; then
  cat "$build_log"
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"

if [ -n "${OX_FUZZ_LOG_DIR:-}" ]; then
  logs=$OX_FUZZ_LOG_DIR
  mkdir -p "$logs"
else
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
fi
targets=$(cd "$root/fuzz" && ls ./*.cpp | sed 's|./||; s|\.cpp$||')
# The gate runs every target at a fixed address layout: with a random one,
# libFuzzer's runs differ even for a reader on one thread, since code whose
# branches depend on addresses covers differently and compared pointers feed
# the mutations.
layout=
if [ -z "$seconds" ]; then
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    layout="setarch $(uname -m) -R"
  else
    echo "fuzz: the address layout cannot be fixed here (setarch -R); runs may differ by chance" >&2
  fi
fi
for t in $targets; do
  if [ -n "$seconds" ]; then
    # A target that does not end within its time and a margin counts as hung.
    echo "$t $((seconds + 120)) -max_total_time=$seconds"
  else
    # Ends by its count; the limit only catches a run that hangs.
    runs=${OX_FUZZ_RUNS:-$(runs_of "$t")}
    case $unguided in
      *" $t "*) echo "$t 1800 fixed=$runs" ;;
      # -reload=0 and -purge_allocator_interval=-1: no rereading of the
      # corpus folder and no purge of the allocator's caches on a timer,
      # which would run inputs again (and count them) and move later
      # allocations (whose addresses the mutations see) as the clock decides.
      # -detect_leaks=0: no second run of an input that allocated more than
      # it freed, which libFuzzer counts in every thread, its own starting
      # ones included; leaks are still reported when the process ends.
      # -print_funcs=0: no symbolized line per newly covered function, whose
      # texts (with the checkout's paths from the debug information) are
      # allocated on the heap the target uses: a checkout at a longer path
      # moved later allocations and ran other inputs.
      *) echo "$t 1800 -seed=$seed -runs=$runs -reload=0 -purge_allocator_interval=-1 -detect_leaks=0 -print_funcs=0" ;;
    esac
  fi
done >"$logs/plan"
export OX_FUZZ_SKIP_BUILD=1 OX_FUZZ_BUILD_DIR="$build" root logs layout
# Each line of the plan: target, limit in seconds, libFuzzer's arguments.
xargs -P "$parallel" -L 1 sh -c \
  't=$0; limit=$1; shift; start=$(date +%s)
   case $1 in fixed=*) export OX_FUZZ_FIXED_INPUTS=${1#fixed=}; shift ;; esac
   timeout --kill-after=10 "$limit" $layout "$root/scripts/fuzz_target.sh" "$t" "$@" >"$logs/$t.log" 2>&1
   echo $? >"$logs/$t.rc"; echo $(( $(date +%s) - start )) >"$logs/$t.seconds"' \
  <"$logs/plan"

stat_of() { grep -Eo "stat::$1: *[0-9]+" "$logs/$2.log" | grep -Eo '[0-9]+$' || echo '?'; }
failed=0
for t in $targets; do
  rc=$(cat "$logs/$t.rc")
  if grep -q '^Executed ' "$logs/$t.log"; then
    # Fixed inputs, each run once: libFuzzer reports each one's time.
    slowest=$(sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' "$logs/$t.log" | sort -n | tail -n 1)
    printf 'fuzz %-20s rc=%s inputs=%s unguided slowest=%sms (%s) time=%ss\n' "$t" "$rc" \
      "$(grep -c '^Executed ' "$logs/$t.log")" "${slowest%% *}" "$(basename "${slowest#* }")" "$(cat "$logs/$t.seconds")"
  else
    cov=$(grep -Eo '#[0-9]+[[:space:]]+DONE[[:space:]]+cov: [0-9]+ ft: [0-9]+' "$logs/$t.log" | sed 's/.*DONE *//' || true)
    printf 'fuzz %-20s rc=%s inputs=%s %s added=%s rss=%sMB slowest=%ss time=%ss\n' "$t" "$rc" \
      "$(stat_of number_of_executed_units "$t")" "$cov" "$(stat_of new_units_added "$t")" \
      "$(stat_of peak_rss_mb "$t")" "$(stat_of slowest_unit_time_sec "$t")" "$(cat "$logs/$t.seconds")"
  fi
  if [ "$rc" != 0 ]; then
    failed=1
    echo "---- $t ----"
    tail -n 80 "$logs/$t.log"
  fi
done
exit $failed
