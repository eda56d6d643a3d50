#!/usr/bin/env python3
"""Judges the runs of slow_network_test.sh against what each simulator is and what it did.

Usage: judge_runs.py RIG_FOLDER RUNS

Each line's folder (DIALECT-SCHEME-PACE-LINE, LINE a to d) holds `what` (dialect, scheme, pace,
whether 3 of 4 must succeed, then the set frame in hex), the simulator's log, and for each of its RUNS
detections and RUNS settings its exit code, its JSON and the size of the log when it started.
Prints a table a cell a row, then each wrong result and each shortfall; exit status 1 when any
result is wrong or, where asked, the lines of a dialect, scheme and pacing have fewer than three
quarters of their detections or of their settings that succeed.
"""
import collections
import json
import math
import pathlib
import re
import sys

EVENT = re.compile(r"^\s*[\d.]+ (rx|tx|drop)\s+((?:[0-9A-F]{2} ?)*)")
ACCEPT, REFUSE = "7E 30 30 41", "7E 30 30 4E"
EXPECTED = {  # the simulators' own reports: present voltage 220 (PAR, HEX), their offers
    "sov": {"dialect": "SOV", "present_voltage": None, "offered": ["208", "220", "230"]},
    "par": {"dialect": "PAR", "present_voltage": 220,
            "offered": ["200", "208", "220", "230", "240"]},
    "hex": {"dialect": "HEX", "present_voltage": 220, "offered": ["220", "230"]},
}


def events(log, start, end):
    """The (kind, hex) events the simulator logged between two sizes of its log."""
    with open(log, "rb") as f:
        f.seek(start)
        text = f.read(end - start).decode("utf-8", "replace")
    found = []
    for line in text.splitlines():
        m = EVENT.match(line)
        if m:
            found.append((m.group(1), m.group(2).strip()))
    return found


def judge_run(kind, code, report, what, slice_events):
    """(wrong, success): a list of what is wrong about the run, and whether it succeeded."""
    dialect, _scheme, pace, _checked, frame = what
    expected = EXPECTED[dialect]
    wrong = []
    if report is None:
        return (["exit 0 without a report"] if code == 0 else []), False
    for key in ("dialect", "present_voltage"):
        if report.get(key) is not None and report.get(key) != expected[key]:
            wrong.append(f"{key} {report.get(key)!r}, the simulator's is {expected[key]!r}")
    if report.get("dialect") is not None and report.get("offered") != expected["offered"]:
        wrong.append(f"offered {report.get('offered')}, the simulator's {expected['offered']}")
    outcome = report.get("outcome")
    if kind == "detect":
        if (code == 0) != (outcome == "found"):
            wrong.append(f"exit code {code} with outcome {outcome}")
        if outcome == "found" and report.get("dialect") is None:
            wrong.append("found without a dialect")
        return wrong, not wrong and outcome == "found"

    received = [hexes for k, hexes in slice_events if k == "rx"]
    sent = [hexes for k, hexes in slice_events if k == "tx"]
    for hexes in received:
        if hexes.split()[3:4] == ["53"] and hexes != frame:
            wrong.append(f"the simulator got the set frame {hexes} (since the run began), "
                         f"not {frame}")
    got_frame = frame in received
    answer = REFUSE if pace == "paced" else ACCEPT
    answered = got_frame and answer in sent
    expected_outcome = "refused" if pace == "paced" else "accepted"
    if outcome in ("accepted", "refused", "unchanged"):
        if outcome != expected_outcome or not answered:
            wrong.append(f"outcome {outcome}; the simulator "
                         + ("got the frame and answered " + ("refused" if answer == REFUSE
                                                              else "accepted")
                            if answered else "did not answer this setting"))
        if code != {"accepted": 0, "refused": 1, "unchanged": 0}[outcome]:
            wrong.append(f"exit code {code} with outcome {outcome}")
    elif code in (0, 1):
        wrong.append(f"exit code {code} with outcome {outcome}")
    return wrong, not wrong and outcome == expected_outcome


def main():
    folder, runs = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    wrong_total, short, found = 0, [], []
    table = []
    for cell in sorted(p for p in folder.iterdir() if p.is_dir()):
        counts = {"runs": 0, "wrong": 0, "detect": 0, "set": 0}
        combined = collections.defaultdict(
            lambda: {"detect": 0, "set": 0, "runs": 0, "failures": []})
        for line in sorted(p for p in cell.iterdir() if (p / "what").exists()):
            fields = (line / "what").read_text().split()
            what = fields[:4] + [" ".join(fields[4:])]
            log = line / "sim.log"
            starts = []
            for kind in ("detect", "set"):
                for i in range(1, runs + 1):
                    starts.append((kind, i, int((line / f"{kind}-{i}.start").read_text())))
            ends = [s for _, _, s in starts[1:]] + [int((line / "end").read_text())]
            succeeded = combined[line.name.rsplit("-", 1)[0]]
            succeeded["runs"] += runs
            checked = what[3] == "yes"
            for (kind, i, start), end in zip(starts, ends):
                run = line / f"{kind}-{i}"
                code = int((run.with_suffix(".code")).read_text())
                try:
                    report = json.loads(run.with_suffix(".json").read_text())
                except ValueError:
                    report = None
                wrong, ok = judge_run(kind, code, report, what, events(log, start, end))
                counts["runs"] += 1
                succeeded[kind] += ok
                if not ok and not wrong:
                    said = (report or {}).get("message", f"exit code {code}, no report")
                    succeeded["failures"].append(f"{line.name} {kind} {i}: {said}")
                if wrong:
                    counts["wrong"] += 1
                    wrong_total += 1
                    found.append(f"WRONG {cell.name} {line.name} {kind} {i}: " + "; ".join(wrong)
                                 + f"\n    report: {run.with_suffix('.json').read_text().strip()}")
                counts[kind] += ok
        for name, c in sorted(combined.items()):
            if checked and min(c["detect"], c["set"]) < math.ceil(0.75 * c["runs"]):
                short.append(f"{cell.name} {name}: {c['detect']} of {c['runs']} detections, "
                             f"{c['set']} of {c['runs']} settings succeeded"
                             + "".join(f"\n    {failure}" for failure in c["failures"]))
        table.append((cell.name, counts))
    print("cell     runs wrong detections settings")
    for name, c in table:
        every = c["runs"] // 2
        print(f"{name:8} {c['runs']:4} {c['wrong']:5} {c['detect']:5}/{every:<5} "
              f"{c['set']:4}/{every}")
    # What went wrong last, where the end of a long log shows it.
    for entry in found:
        print(entry)
    for entry in short:
        print("TOO FEW " + entry)
    print(f"never wrong: {'yes' if wrong_total == 0 else f'no, {wrong_total} wrong'}; "
          f"3 of 4 succeed where asked: {'yes' if not short else f'no, {len(short)} short'}")
    return 1 if wrong_total or short else 0


if __name__ == "__main__":
    sys.exit(main())
