#!/usr/bin/env bash
# End-to-end runs of the real client against the real result service on this machine, in
# the X display the tests run in. Usage:
#   run_e2e.sh full|quit|service-down CLIENT SERVICE SALT PORT SHOTS_DIR REPO_ROOT
# full: a whole run is stored and its page address handed to the browser, exit code 0; on
#   this otherwise idle machine its page raises no load check.
# loaded: the same, with a busy process of ours on one processor through the first integer
#   tests: their stored conditions show its share and the page raises background-load.
# quit: "Quit" during the CPU test ends the program within a second with code 0, nothing stored.
# service-down: the service is gone when the run ends: the generic error is shown, code 1.
set -euo pipefail
scenario=$1 client=$2 service=$3 salt=$4 port=$5 shots=$6 repo=$7
: "${DISPLAY:?needs an X display (run under xvfb-run)}"

work=$(mktemp -d /tmp/tallyforge-e2e.XXXXXX)
service_pid="" client_pid=""
cleanup() {
  [ -n "$client_pid" ] && kill -9 "$client_pid" 2>/dev/null || true
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
shot() { import -window root "$shots/e2e-$scenario-$1.png" 2>/dev/null || true; }

# The client raises its own priority and runs 64 busy threads during the CPU test. On a
# desktop the display server and input keep the upper hand; give Xvfb and this script
# (and so xdotool and import) that standing here too, where we are allowed to.
if [ "$(id -u)" = 0 ]; then
  renice -n -15 -p $$ >/dev/null 2>&1 || true
  for pid in $(pgrep -x Xvfb); do renice -n -15 -p "$pid" >/dev/null 2>&1 || true; done
fi

# The client trusts the local authority it was built with; the service gets a certificate from it.
ca_dir=$(bash "$repo/scripts/local-ca")
mkdir -p "$shots" "$work/bin"

# Stand-ins for the browser and the error dialog record what the program hands them.
cat > "$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$1" >> "$work/opened"
STUB
cat > "$work/bin/zenity" <<STUB
#!/bin/sh
import -window root "$shots/e2e-$scenario-error-box.png" 2>/dev/null
for a in "\$@"; do printf '%s\n' "\$a"; done >> "$work/dialog"
STUB
chmod +x "$work/bin/xdg-open" "$work/bin/zenity"

"$service" --listen "127.0.0.1:$port" --tls-cert "$ca_dir/server.pem" --tls-key "$ca_dir/server.key" \
  --database "sqlite:$work/results.db" --salt "$salt" 2> "$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
  curl -fsS --cacert "$ca_dir/ca.pem" "https://localhost:$port/healthz" >/dev/null 2>&1 && break
  kill -0 "$service_pid" 2>/dev/null || fail "service did not start: $(cat "$work/service.log")"
  sleep 0.1
done

PATH="$work/bin:$PATH" "$client" > "$work/client.out" 2>&1 &
client_pid=$!

# The welcome window is centred; its "Start Benchmark" button spans it at this height at 1280x720.
sleep 3
shot 1-welcome
xdotool mousemove --sync 640 471 click 1
clicked=$(date +%s)
# Waits until SECONDS after the click, then takes the named screenshot.
shot_at() {
  local wait=$(( clicked + $1 - $(date +%s) ))
  [ "$wait" -gt 0 ] && sleep "$wait"
  shot "$2"
}
# A neighbour that keeps one processor busy through the first few integer tests.
if [ "$scenario" = loaded ]; then
  timeout 7 sh -c 'while :; do :; done' &
fi
# A screenshot is a burst of work for Xvfb and ImageMagick, which the CPU test measures as
# other processes' share: the quiet run takes none while it runs.
cpu_shot() { [ "$scenario" = full ] || shot_at "$@"; }
cpu_shot 6 2-cpu

stored_count() { sqlite3 "$work/results.db" "SELECT count(*) FROM results"; }

case "$scenario" in
  quit)
    xdotool mousemove --sync 1261 18 click 1
    sleep 1
    shot 3-quit-popup
    start=$(date +%s%N)
    xdotool mousemove --sync 432 391 click 1
    for _ in $(seq 100); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.02; done
    end=$(date +%s%N)
    kill -0 "$client_pid" 2>/dev/null && fail "client still running 2 s after Quit"
    rc=0; wait "$client_pid" || rc=$?; client_pid=""
    ms=$(( (end - start) / 1000000 ))
    echo "quit: exit code $rc after ${ms} ms"
    [ "$rc" = 0 ] || fail "exit code $rc, expected 0"
    [ "$ms" -lt 1000 ] || fail "took ${ms} ms to end after Quit"
    [ ! -s "$work/opened" ] || fail "a page was opened: $(cat "$work/opened")"
    [ "$(stored_count)" = 0 ] || fail "something was stored"
    ;;
  full|loaded|service-down)
    # CPU test ~45 s after the click, then the four scenes 23 + 15 + 22 + 15 s: one shot in
    # the middle of each, timed from the click so slow screenshots do not add up.
    cpu_shot 40 3-cpu-late
    if [ "$scenario" = service-down ]; then
      kill "$service_pid"; wait "$service_pid" 2>/dev/null || true; service_pid=""
    fi
    shot_at 57 4-flux-core
    shot_at 76 5-electron
    shot_at 95 6-city
    shot_at 113 7-clouds
    for _ in $(seq 120); do kill -0 "$client_pid" 2>/dev/null || break; sleep 1; done
    kill -0 "$client_pid" 2>/dev/null && fail "client still running long after the run should have ended"
    rc=0; wait "$client_pid" || rc=$?; client_pid=""
    echo "client exit code $rc"; cat "$work/client.out"
    if [ "$scenario" != service-down ]; then
      [ "$rc" = 0 ] || fail "exit code $rc, expected 0"
      url=$(head -n1 "$work/opened" 2>/dev/null) || fail "no page was opened"
      echo "opened: $url"
      # The owner's one-time address: the service sent the key, the client put it there.
      [[ "$url" =~ ^https://localhost:$port/benchmarks/([0-9A-Za-z]{12})/own\?key=[0-9A-Za-z_-]{43}$ ]] ||
        fail "unexpected address '$url'"
      id=${BASH_REMATCH[1]}
      granted=$(curl -sS -o /dev/null -w '%{http_code} %{redirect_url}' --cacert "$ca_dir/ca.pem" "$url")
      [ "$granted" = "303 https://localhost:$port/benchmarks/$id" ] || fail "the owner's address answered '$granted'"
      curl -fsS --cacert "$ca_dir/ca.pem" "https://localhost:$port/api/benchmarks/$id" > "$work/doc.json"
      /usr/bin/python3 - "$work/doc.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
score = doc["score"]
counts = [1, 2, 4, 6, 8, 12, 16, 24, 32, 48, 64]
for kernel in ("cpu_integer", "cpu_float"):
    got = [r["thread_count"] for r in score[kernel]]
    assert got == counts, f"{kernel} thread counts {got}"
    assert all(r["score"] > 0 for r in score[kernel]), f"{kernel} has a zero score"
ids = [g["id"] for g in score["gpu"]]
assert ids == [1, 2, 3, 4], f"gpu ids {ids}"
# Under a software renderer a heavy scene can stay below 1 frame per second, which
# truncates to 0, so only the order of the three figures is checked here.
for g in score["gpu"]:
    assert g["one_percent"] <= g["ten_percent"] <= g["average"], f"figures out of order: {g}"
print("stored document:", json.dumps(score))
# The run's conditions went with it: one entry per CPU test, and every scene's frames.
assert doc["version"] == 4, f"version {doc['version']}"
conditions = doc["conditions"]
for kernel in ("cpu_integer", "cpu_float"):
    got = [c["thread_count"] for c in conditions[kernel]]
    assert got == counts, f"conditions of {kernel}: thread counts {got}"
scenes = conditions["scenes"]
assert [s["id"] for s in scenes] == [1, 2, 3, 4], f"conditions of the scenes: ids {[s['id'] for s in scenes]}"
for s in scenes:
    assert s["frames"] > 0, f"no frames: {s}"
    assert 0 < s["p50_us"] <= s["p90_us"] <= s["p99_us"] <= s["p999_us"], f"percentiles out of order: {s}"
    assert 0 < len(s["mean_us"]) == len(s["worst_us"]), f"series: {s}"
print("stored frames:", json.dumps([{k: s[k] for k in ("id", "frames", "p50_us", "p999_us")} for s in scenes]))
PY
      curl -fsS --cacert "$ca_dir/ca.pem" "https://localhost:$port/benchmarks/$id" > "$work/page.html"
      grep -q "<svg" "$work/page.html" || fail "result page has no chart"
      grep -q "How this run went" "$work/page.html" || fail "result page has no section on the run's conditions"
      curl -fsS --cacert "$ca_dir/ca.pem" "https://localhost:$port/api/benchmarks/$id/checks" > "$work/checks.json"
      echo "checks: $(cat "$work/checks.json")"
      /usr/bin/python3 - "$scenario" "$work/doc.json" "$work/checks.json" "$work/page.html" <<'PY'
import html, json, sys
scenario, doc, checks, page = sys.argv[1], json.load(open(sys.argv[2])), json.load(open(sys.argv[3])), open(sys.argv[4]).read()
tests = [("integer", c) for c in doc["conditions"]["cpu_integer"]] + [("float", c) for c in doc["conditions"]["cpu_float"]]
def other(c):
    return max(c["others_permille"], 0) + max(c["stolen_permille"], 0)
for kernel, c in tests:
    print(f"{kernel:7} {c['thread_count']:2} threads: workers {c['workers_permille']:4}, others {c['others_permille']:4}, "
          f"stolen {c['stolen_permille']:3}, clock {c['clock_mhz']:5} MHz, slowest interval {c['rate_min_permille']:4}, cv {c['rate_cv_permille']:4} (per mille)")
# Shares of the whole machine: ours, the others' and stolen time cannot exceed it (a little
# rounding aside). The tests run one at a time, so the whole run has the machine to itself
# and must raise no load check; the loaded run proves that a neighbour shows.
for kernel, c in tests:
    assert c["workers_permille"] > 0 and c["others_permille"] >= 0, f"{kernel} {c['thread_count']}: shares unmeasured: {c}"
    assert c["workers_permille"] + other(c) <= 1050, f"{kernel} {c['thread_count']}: shares above the machine: {c}"
if scenario == "full":
    worst = max(other(c) for _, c in tests)
    assert "background-load" not in checks, f"a quiet run raised background-load (others at most {worst} per mille): {checks}"
    print(f"no load check on the page; other processes and stolen time at most {worst} per mille of the machine")
else:
    # One busy process of two processors is about 500 per mille of the machine.
    first = [other(c) for _, c in tests[:3]]
    assert max(first) >= 300, f"the neighbour's share is missing from the first integer tests: {first}"
    assert "background-load" in checks, f"no background-load: {checks}"
    worst = max(other(c) for _, c in tests)
    percent = f"{worst // 10}" + (f".{worst % 10}" if worst % 10 else "") + "\u00a0%"
    assert f"took {percent} of the machine" in html.unescape(page), f"the page does not name the measured {percent}"
    print(f"background-load on the page with the measured {percent}")
PY
      [ "$(stored_count)" = 1 ] || fail "expected one stored result"
    else
      [ "$rc" = 1 ] || fail "exit code $rc, expected 1"
      [ -s "$work/dialog" ] || fail "no error dialog was shown"
      cat "$work/dialog"
      grep -qx -- "--title=Error" "$work/dialog" || fail "dialog not captioned Error"
      grep -qx -- "--text=An error occurred when submitting the benchmark results, please check your Internet connection and try again." \
        "$work/dialog" || fail "dialog does not show the generic error text"
      [ ! -s "$work/opened" ] || fail "a page was opened"
    fi
    ;;
  *) fail "unknown scenario $scenario" ;;
esac
echo "PASS: $scenario"
