# Reads the JSON output of the benchmark programs and prints each figure
# beside its reference from the same run, as a ratio against its target.
# Uses the median of the repetitions when there are several.
function clean(name) {
    gsub(/\/iterations:[0-9]+/, "", name)
    gsub(/\/manual_time/, "", name)
    return name
}
function has(name, key) {
    return (("median", name, key) in val) || (("plain", name, key) in val)
}
function get(name, key) {
    return (("median", name, key) in val) ? val["median", name, key] : val["plain", name, key]
}
# Seconds, milliseconds, ... of a benchmark's real time, in nanoseconds.
function ns(name,    u) {
    u = (("median", name) in unit) ? unit["median", name] : unit["plain", name]
    return get(name, "real_time") * (u == "s" ? 1e9 : u == "ms" ? 1e6 : u == "us" ? 1e3 : 1)
}
function showTime(t) {
    if (t >= 1e6) return sprintf("%.2f ms", t / 1e6)
    if (t >= 1e4) return sprintf("%.1f us", t / 1e3)
    return sprintf("%.1f ns", t)
}
function row(label, value, refLabel, ref, target, ok) {
    if (value == "" || ref == "" || ref <= 0) {
        printf "%-36s %10s  vs %-28s %10s  %-11s target <= %-5s n/a\n", label, "n/a", refLabel, "n/a", "", target
        ++missed
        return
    }
    ok = value / ref <= target
    if (!ok) ++missed
    printf "%-36s %10s  vs %-28s %10s  ratio %5.2f  target <= %-5s %s\n", label, showTime(value), refLabel,
        showTime(ref), value / ref, target, ok ? "ok" : "MISSED"
}
function timeOf(name) { return has(name, "real_time") ? ns(name) : "" }

/^ *"name": / {
    split($0, q, "\"")
    name = clean(q[4])
    # The run with the counter repeats benchmarks of the steady run.
    if (FILENAME ~ /counter\.json$/) name = "counter:" name
    kind = "plain"
    if (name ~ /_median$/) { sub(/_median$/, "", name); kind = "median" }
    else if (name ~ /_(mean|stddev|cv)$/) kind = "skip"
    next
}
/^ *"error_occurred": true/ { failed[name] = 1 }
/^ *"threads": [0-9]/ && name ~ /^StartStopThreads/ { v = $0; gsub(/[^0-9]/, "", v); threadRuns[v] = 1 }
/^ *"time_unit": / && kind != "skip" { split($0, q, "\""); unit[kind, name] = q[4]; next }
/^ *"[A-Za-z0-9_]+": -?[0-9]/ && kind != "skip" {
    split($0, q, "\"")
    v = $0
    sub(/^[^:]*: */, "", v)
    sub(/,$/, "", v)
    val[kind, name, q[2]] = v + 0
}

END {
    missed = 0
    warm = timeOf("StartStopWarm")
    row("F1 start+stop pair, warm", warm, "2 clock reads", timeOf("TwoClockReads"), 1.25)
    row("F1b start+stop pair, growing tree", timeOf("StartStopGrowing"), "2 clock reads",
        timeOf("TwoClockReads"), 1.35)
    fresh = timeOf("FreshProcessPairs")
    row("F2 first 1M pairs, fresh process", fresh == "" ? "" : fresh / 1e6,
        "2 clock reads (same process)", get("FreshProcessPairs", "clock_reads_ns"), 1.5)
    row("F3 start+stop pair, timing off", timeOf("StartStopDisabled"), "2 empty exported calls",
        timeOf("EmptyCalls"), 1.25)
    row("F4 query of newest, 1M timers", timeOf("ElapsedOfNewest/1000000"), "same on 1000 timers",
        timeOf("ElapsedOfNewest/1000"), 2)
    if (has("HeapPerTimer", "bytes_per_timer")) {
        bytes = get("HeapPerTimer", "bytes_per_timer")
        ok = bytes <= 48
        if (!ok) ++missed
        printf "%-36s %8.1f B  vs %-28s %10s  ratio %5.2f  target <= %-5s %s\n", "F5 heap per timer, 1M siblings",
            bytes, "limit", "48 B", bytes / 48, 1, ok ? "ok" : "MISSED"
    } else {
        printf "%-36s %10s\n", "F5 heap per timer, 1M siblings", "n/a"
        ++missed
    }
    row("F6 report of 1M timer lines", timeOf("ReportMillionLines"), "one write of the same bytes",
        timeOf("WriteSameBytes"), 3)
    row("F22 trace of 1M timers", timeOf("TraceMillionTimers"), "F6 report of 1M timer lines",
        timeOf("ReportMillionLines"), 3)
    if (has("TraceMillionTimers", "bytes") && get("TraceMillionTimers", "report_bytes") > 0)
        printf "%-36s %8.1f MB vs %-28s %8.1f MB  (%.2f times its bytes)\n", "F22 the trace's size",
            get("TraceMillionTimers", "bytes") / 1e6, "F6's report", get("TraceMillionTimers", "report_bytes") / 1e6,
            get("TraceMillionTimers", "bytes") / get("TraceMillionTimers", "report_bytes")
    for (t in threadRuns) if (t + 0 > 1) threads = t
    if (threads != "") {
        one = timeOf("StartStopThreads/real_time/threads:1")
        many = timeOf("StartStopThreads/real_time/threads:" threads)
        # The benchmark divides the wall time by the pairs of all threads;
        # times k, it is a pair's time in each thread, which may take at most
        # 1.15 times one thread's.
        row(sprintf("F11 pair in each of %d threads", threads), many == "" ? "" : many * threads,
            "1 thread alone", one, 1.15)
    }
    row("F23 refused try-stop (wrong name)", timeOf("RefusedTryStop"), "F1 start+stop pair", warm, 3)
    row("F19 pair under an adopted context", timeOf("StartStopAdopted"), "F1b pair, growing tree",
        timeOf("StartStopGrowing"), 1.15)
    row("F20 get, adopt and return, a region", timeOf("AdoptPerRegion"), "F1b pair, growing tree",
        timeOf("StartStopGrowing"), 3)
    if (threads != "") {
        one = timeOf("StartStopAdopted/real_time/threads:1")
        many = timeOf("StartStopAdopted/real_time/threads:" threads)
        row(sprintf("F21 %d threads adopting one context", threads), many == "" ? "" : many * threads,
            "1 thread adopting it", one, 1.15)
    }
    row("F12 aggregated pair", timeOf("StartStopAggregated"), "F1b pair, growing tree",
        timeOf("StartStopGrowing"), 1)
    alternating = timeOf("StartStopAggregatedAlternating")
    row("F12b aggregated pair, 2 names in turn", alternating == "" ? "" : alternating / 2, "F1b pair, growing tree",
        timeOf("StartStopGrowing"), 1.25)
    if (has("AggregatedLoopMemory", "heap_bytes")) {
        bytes = get("AggregatedLoopMemory", "heap_bytes")
        ok = bytes <= 1048576
        if (!ok) ++missed
        printf "%-36s %8.1f KiB vs %-28s %10s  ratio %5.3f  target <= %-5s %s\n", "F13 heap, 1M loops of 30 regions",
            bytes / 1024, "limit", "1 MiB", bytes / 1048576, 1, ok ? "ok" : "MISSED"
    }
    row("F14 summary of 1M loop timers", timeOf("SummaryMillionLoopTimers"), "elapsed report, same tree",
        timeOf("ReportMillionLoopTimers"), 3)
    summaryPaths = timeOf("SummaryMillionPaths")
    if (summaryPaths != "")
        printf "%-36s %10s  (1M distinct paths; F6's tree, for scale)\n", "F14b summary of 1M paths", showTime(summaryPaths)
    n = split("10000000/0 1000000/1", empties, " ")
    for (i = 1; i <= n; ++i) {
        e = "LongestEmptyTimer/" empties[i]
        if (!has(e, "longest_empty_ms")) { printf "F15 %s: n/a\n", e; ++missed; continue }
        v = get(e, "longest_empty_ms")
        ok = v <= 1
        if (!ok) ++missed
        printf "%-36s %8.3f ms vs %-28s %10s  ratio %5.3f  target <= %-5s %s\n",
            i == 1 ? "F15 longest of 1e7 empty timers" : "F15b longest of 1e6, distinct names", v, "limit", "1 ms", v, 1,
            ok ? "ok" : "MISSED"
    }
    row("F16 query, 100k ended threads", timeOf("QueryAfterThreads/1"), "same tree, one thread",
        timeOf("QueryAfterThreads/0"), 2)
    row("F16b report, 100k ended threads", timeOf("ReportAfterThreads/1"), "same tree, one thread",
        timeOf("ReportAfterThreads/0"), 2)
    # Tree shapes and name lengths, per pair (ns_per_pair), against the
    # floor of the clock in use.
    n = split("10000/0 10000/1 100000/0 90000/1", shapes, " ")
    for (i = 1; i <= n; ++i) {
        e = "StartStopShape/" shapes[i]
        split(shapes[i], sp, "/")
        label = sprintf("F17 %s parents x 10 %s names", sp[1], sp[2] == "1" ? "distinct" : "shared")
        # The counter is a rate inverted: seconds per pair. Only the largest
        # tree of distinct names has a target; the others show the shape.
        steady = has(e, "ns_per_pair") ? get(e, "ns_per_pair") * 1e9 : ""
        counter = has("counter:" e, "ns_per_pair") ? get("counter:" e, "ns_per_pair") * 1e9 : ""
        if (shapes[i] == "90000/1") {
            row(label, steady, "2 clock reads", timeOf("TwoClockReads"), 2)
            if (source == "counter")
                row(label ", counter", counter, "2 counter reads", timeOf("counter:TwoCounterReads"), 3)
            first = "FirstQueryAfterDistinctNames"
            if (has(first, "ns_per_name"))
                printf "%-36s %10s  (a name, the first query indexing the names that wait)\n",
                    "F17 first query after it", showTime(get(first, "ns_per_name") * 1e9)
        } else if (steady != "") {
            printf "%-36s %10s  (counter: %s)\n", label, showTime(steady), counter == "" ? "n/a" : showTime(counter)
        }
    }
    prefix = source == "counter" ? "counter:" : ""
    one = timeOf(prefix "StartStopNameLength/1")
    row("F18 name of 64 characters", timeOf(prefix "StartStopNameLength/64"), "name of 1 character", one, 1.2)
    row("F18b name of 256 characters", timeOf(prefix "StartStopNameLength/256"), "name of 1 character", one, 1.5)
    longName = "StartStopLongName/"
    row("F18c try-stop by length, 64 KiB", timeOf(longName "1"), "KelStopTimer pair, 64 KiB", timeOf(longName "0"), 3)
    row("F18c its empty timer's reading", has(longName "1", "reading_ns") ? get(longName "1", "reading_ns") : "",
        "through KelStopTimer", has(longName "0", "reading_ns") ? get(longName "0", "reading_ns") : "", 3)
    clear = timeOf("ClearMillion")
    row("F7 clear, per timer (1M timers)", clear == "" ? "" : clear / 1e6, "F1 start+stop pair", warm, 1)
    if (source == "counter") {
        row("F8 start+stop pair, warm, counter", timeOf("counter:StartStopWarm"), "2 clock reads",
            timeOf("counter:TwoClockReads"), 0.8)
        row("F8b start+stop, growing tree, counter", timeOf("counter:StartStopGrowing"), "2 clock reads",
            timeOf("counter:TwoClockReads"), 1)
        fresh = timeOf("counter:FreshProcessPairs")
        row("F9 first 1M pairs, fresh, counter", fresh == "" ? "" : fresh / 1e6, "2 clock reads (same process)",
            get("counter:FreshProcessPairs", "clock_reads_ns"), 1)
    } else {
        print "F8, F9 (the counter's pairs): n/a, the steady clock stamps timers here"
    }
    # How far converted timers are from the steady clock's measure.
    n = split("1 300 1000 50000", waits, " ")
    for (i = 1; i <= n; ++i) {
        e = "ConversionError/" waits[i]
        if (!has(e, "p99_ns")) { printf "F10 %s us: n/a\n", waits[i]; ++missed; continue }
        ok = get(e, "p99_ns") <= 1000 && get(e, "error_ns") <= 1000
        if (!ok) ++missed
        printf "%-36s median %6.1f ns, 99%% within %6.1f ns, beyond the readings %5.1f ns  target <= 1 us  %s\n",
            "F10 clock vs steady clock, " waits[i] " us", get(e, "median_ns"), get(e, "p99_ns"),
            get(e, "error_ns"), ok ? "ok" : "MISSED"
    }
    for (f in failed) { printf "benchmark %s reported an error\n", f; ++missed }
    if (missed) printf "%d figure(s) MISSED or not measured (timings on a shared machine vary; rerun to confirm)\n", missed
    else print "all figures within their targets"
}
