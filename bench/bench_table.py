#!/usr/bin/env python3
"""Reads the JSON results of the benchmark programs and prints one table: each figure beside
its bare-library baseline (or, for the linearity checks, its 1 MiB counterpart), the ratio and
the goal it is held to. Figures are medians over the repetitions of one run.

usage: bench_table.py RESULTS_DIR"""
import json
import pathlib
import re
import sys

MIB = 1 << 20


def load(results_dir, program):
    path = pathlib.Path(results_dir) / f"{program}.json"
    if not path.exists():
        return {}
    runs = json.loads(path.read_text())["benchmarks"]
    medians = {}
    for run in runs:
        # With repetitions only the aggregates are written; without them, the single runs.
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        medians[plain_name(run.get("run_name", run["name"]))] = run
    return medians


def plain_name(name):
    """The name without the run settings Google Benchmark appends ("/iterations:20")."""
    parts = name.split("/")
    return "/".join(p for p in parts if not re.match(r"(iterations|min_time|manual_time)", p))


def ms(run):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    return run["real_time"] * scale


rows = []


def row(layer, measure, figure, baseline=None, ratio=None, goal=""):
    rows.append((layer, measure, figure, baseline or "", f"{ratio:.3f}" if ratio else "", goal))


def text_rows(results):
    for op in ["find_text", "find_text_ignore_case", "split_text", "replace_text", "trim_spaces",
               "remove_spaces", "text_between"]:
        one, eight = results.get(f"{op}_bench/{MIB}"), results.get(f"{op}_bench/{8 * MIB}")
        if one and eight:
            row("text", f"{op}, 8 MiB vs 1 MiB", f"{ms(eight):.2f} ms", f"{ms(one):.2f} ms",
                ms(eight) / ms(one), "≤ 10")


def regex_rows(results):
    patterns = {0: "frame pattern", 1: "form pattern"}
    for pattern, pattern_name in patterns.items():
        for match, match_name in [(1, "match at end"), (0, "no match")]:
            times = {}
            for size, size_name in [(64 << 10, "64 KiB"), (MIB, "1 MiB"), (8 * MIB, "8 MiB")]:
                args = f"pattern:{pattern}/bytes:{size}/match:{match}"
                ours = results.get(f"BM_RegexObjectSearch/{args}")
                bare = results.get(f"BM_BarePcre2JitWithConversion/{args}")
                if not (ours and bare):
                    continue
                times[size] = ms(ours)
                row("regex", f"{pattern_name}, {match_name}, {size_name}: RegexObject vs PCRE2 JIT",
                    f"{ms(ours):.3f} ms", f"{ms(bare):.3f} ms", ms(ours) / ms(bare), "≤ 1.3")
            if MIB in times and 8 * MIB in times:
                row("regex", f"{pattern_name}, {match_name}: 8 MiB vs 1 MiB",
                    f"{times[8 * MIB]:.2f} ms", f"{times[MIB]:.2f} ms",
                    times[8 * MIB] / times[MIB], "≤ 10")
    ours, bare = results.get("BM_DecodeUtf8Text"), results.get("BM_BareIconvUtf8ToCp936")
    if ours and bare:
        row("decoding", "decode_utf8_text of 8 MiB vs bare iconv",
            f"{ours['bytes_per_second'] / MIB:.0f} MiB/s",
            f"{bare['bytes_per_second'] / MIB:.0f} MiB/s", ms(ours) / ms(bare), "reported")


def http_rows(results):
    run = results.get("BM_WebRequestAgainstBareCurl")
    if run:
        row("http", "loopback HTTPS GET: web_request vs bare libcurl",
            f"{run['web_request_us'] / 1000:.2f} ms", f"{run['bare_curl_us'] / 1000:.2f} ms",
            run["ratio"], "≤ 1.15")


def json_rows(results):
    cycle, start = results.get("parse_and_read"), results.get("engine_start")
    whole = results.get("construct_parse_and_read")
    real_start = results.get("engine_start_and_first_read")
    if cycle:
        row("json", "clear, parse, two get_text (engine start included)",
            f"{ms(cycle) * 1000:.0f} µs", goal="< 1000 µs")
    if whole:
        row("json", "construction and that cycle, as one resolution",
            f"{ms(whole) * 1000:.0f} µs")
    if cycle and start:
        row("json", "engine start alone (answered from the first engine's outcome)",
            f"{ms(start) * 1000:.1f} µs", f"{ms(cycle) * 1000:.0f} µs", ms(start) / ms(cycle),
            "share of the cycle")
    if cycle and real_start:
        row("json", "engine start with its heap and prelude, and one read",
            f"{ms(real_start) * 1000:.0f} µs", f"{ms(cycle) * 1000:.0f} µs",
            ms(real_start) / ms(cycle), "share of the cycle")


def resolution_rows(results):
    run = results.get("BM_ResolutionAgainstFloor")
    if run:
        row("resolution", "wall time: resolve_share_link in a batch vs four fresh bare libcurl "
            "exchanges", f"{run['resolution_wall_us'] / 1000:.2f} ms",
            f"{run['floor_wall_us'] / 1000:.2f} ms", run["wall_ratio"], "≤ 1.10")
        row("resolution", "client CPU time: resolve_share_link in a batch vs four fresh bare "
            "libcurl exchanges", f"{run['resolution_cpu_us'] / 1000:.2f} ms",
            f"{run['floor_cpu_us'] / 1000:.2f} ms", run["cpu_ratio"], "≤ 0.8")


def latency_rows(results):
    def figure(name, counter):
        run = results.get(name)
        return run[counter] if run and counter in run else None

    measures = [
        ("BM_Cold/other_host:0/baseline:{}", "rtt",
         "cold resolution, share page on the service host", "≤ 8.5 RTT"),
        ("BM_Cold/other_host:1/baseline:{}", "rtt",
         "cold resolution, share page on another host", "≤ 8.5 RTT"),
        ("BM_Batch/baseline:{}", "rtt_per_address",
         "batch of 64 one after the other, per address", "≤ 4.3 RTT"),
        ("BM_Jobs8/baseline:{}", "rtt_per_address",
         "vintrel-resolve --jobs 8 over 64, per address", "≤ 0.7 RTT"),
    ]
    for name, counter, measure, goal in measures:
        ours, bare = figure(name.format(0), counter), figure(name.format(1), counter)
        if ours is None:
            continue
        row("latency, 50 ms RTT", f"{measure}: kept connections vs fresh bare libcurl",
            f"{ours:.2f} RTT", f"{bare:.2f} RTT" if bare is not None else "",
            ours / bare if bare else None, goal)
    ahead, cold = figure("BM_HeadStart/head_start:1", "rtt"), figure("BM_HeadStart/head_start:0", "rtt")
    if ahead is not None:
        row("latency, 50 ms RTT", "the window's press 1 s after the paste, no configured origin: "
            "head start vs none", f"{ahead:.2f} RTT", f"{cold:.2f} RTT" if cold is not None else "",
            ahead / cold if cold else None, "≤ 6.5 RTT")


def download_rows(results):
    small, big = results.get("BM_DownloadAgainstCurl/64"), results.get("BM_DownloadAgainstCurl/1024")
    if big:
        row("download", "1 GiB on loopback HTTPS: vintrel-resolve -d vs curl -o, throughput",
            f"{big['ours_mib_s']:.0f} MiB/s", f"{big['curl_mib_s']:.0f} MiB/s",
            big["throughput_ratio"], "≥ 0.9")
    if small and big:
        row("download", "peak RSS of vintrel-resolve -d: 1 GiB vs 64 MiB file",
            f"{big['ours_peak_rss_kib'] / 1024:.1f} MiB",
            f"{small['ours_peak_rss_kib'] / 1024:.1f} MiB",
            big["ours_peak_rss_kib"] / small["ours_peak_rss_kib"], "flat (≤ 1.1)")
        row("download", "peak RSS of curl -o: 1 GiB vs 64 MiB file",
            f"{big['curl_peak_rss_kib'] / 1024:.1f} MiB",
            f"{small['curl_peak_rss_kib'] / 1024:.1f} MiB",
            big["curl_peak_rss_kib"] / small["curl_peak_rss_kib"], "reported")


def startup_rows(results):
    window, help_run = results.get("BM_WindowShown"), results.get("BM_ResolveHelp")
    if window:
        row("start-up", "process start to the window shown (offscreen)",
            f"{window['median_ms']:.1f} ms", goal="≤ 300 ms")
    if help_run:
        row("start-up", "vintrel-resolve --help, start to exit",
            f"{help_run['median_ms']:.1f} ms", goal="≤ 50 ms")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    results_dir = sys.argv[1]
    text_rows(load(results_dir, "text_bench"))
    regex_rows(load(results_dir, "regex_bench"))
    http_rows(load(results_dir, "http_bench"))
    json_rows(load(results_dir, "json_bench"))
    resolution_rows(load(results_dir, "resolution_bench"))
    latency_rows(load(results_dir, "latency_bench"))
    download_rows(load(results_dir, "download_bench"))
    startup_rows(load(results_dir, "startup_bench"))
    header = ("layer", "measure", "figure", "baseline", "ratio", "goal")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        print("| " + " | ".join(r) + " |")


main()
