"""Medians and per-round ratios for the benchmark scripts.

stats.py NAME_A NAME_B FILE: FILE holds one line per round, "a1 a2 ... | b1 b2 ..."
with the same named fields on both sides (given on the first line as
"# field field ..."). Prints each field's medians, the ratio of the medians and
the range of the per-round ratios a/b.
"""

import statistics
import sys


def summarise(name_a, name_b, fields, rounds):
    lines = []
    for i, field in enumerate(fields):
        a = [r[0][i] for r in rounds]
        b = [r[1][i] for r in rounds]
        ma, mb = statistics.median(a), statistics.median(b)
        ratios = sorted(x / y for x, y in zip(a, b) if y)
        rmed = statistics.median(ratios) if ratios else float("nan")
        lines.append(
            f"{field:<18} {name_a} {ma:9.1f}  {name_b} {mb:9.1f}  ratio of medians "
            f"{ma / mb if mb else float('nan'):.2f}  per round {rmed:.2f} "
            f"[{ratios[0]:.2f}-{ratios[-1]:.2f}]" if ratios else f"{field}: no data"
        )
    return lines


def main():
    name_a, name_b, path = sys.argv[1:4]
    fields, rounds = [], []
    for line in open(path):
        line = line.strip()
        if line.startswith("#"):
            fields = line[1:].split()
        elif line:
            left, right = line.split("|")
            rounds.append(([float(v) for v in left.split()], [float(v) for v in right.split()]))
    for out in summarise(name_a, name_b, fields, rounds):
        print(out)
    print(f"N={len(rounds)}")


if __name__ == "__main__":
    main()
