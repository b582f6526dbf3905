#!/usr/bin/env python3
"""Checks a scan of a failing card (vantrel-scan --json) against the same card's healthy scan.

  compare_scans.py same HEALTHY OTHER          the same items, statuses, notes and counters
  compare_scans.py recovered HEALTHY OTHER     the same, and OTHER may carry a warning (of blocks
                                               that failed, where a copy gave their bytes)
  compare_scans.py holed HEALTHY FAULTY NAME... the named items could not be verified, with the
                                               read error as note and no thumbnail; every other
                                               item exactly as on the healthy card
  compare_scans.py gone FAULTY ERROR-TEXT      the scan ended as a failure: the disk stopped
                                               answering, followed by the system's ERROR-TEXT
  compare_scans.py overlapping EXTENTS BLOCK... the names in an <image>.extents list whose bytes
                                               touch those 4 KiB blocks, one a line
  compare_scans.py pick EXTENTS HEALTHY COUNT  COUNT bad blocks among the files of EXTENTS that
                                               the healthy scan lists: one holding the end of a
                                               file and the start of the next, the others inside
                                               files spread over the card

Prints what differs and exits 1 on any difference.
"""
import json
import sys

CANNOT_VERIFY = "无法验证"
DAMAGED = "疑似损坏"
LIKELY = "高概率可恢复"
COMPLETE = "扫描完成"
FAILED = "扫描失败"
GONE_PREFIX = "磁盘已停止响应，扫描未完成："
READ_ERROR = "Input/output error"

problems = []


def check(ok, text):
    if not ok:
        problems.append(text)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def items(state):
    # Thumbnail file names differ from run to run; whether there is one does not.
    out = {}
    for item in state.get("items") or []:
        item = dict(item)
        if "preview" in item:
            item["preview"] = "yes"
        check(item["name"] not in out, f"two items named {item['name']}")
        out[item["name"]] = item
    return out


def completed(state, label):
    check(state.get("phase") == COMPLETE, f"{label}: phase {state.get('phase')!r}, not {COMPLETE}")
    check(not state.get("running") and state.get("done"), f"{label}: not finished")
    check("error" not in state, f"{label}: error {state.get('error')!r}")
    # The counters are those of the list.
    listed = items(state).values()
    tally = {"found": len(listed), "verified": sum(i["status"] == LIKELY for i in listed),
             "previewable": sum("preview" in i for i in listed),
             "damaged": sum(i["status"] == DAMAGED for i in listed)}
    for key, value in tally.items():
        check(state.get(key) == value, f"{label}: {key} {state.get(key)}, the items say {value}")


def compare(healthy, faulty, holed, warned=False):
    completed(healthy, "healthy")
    completed(faulty, "failing")
    check("warning" not in healthy, f"healthy: warning {healthy.get('warning')!r}")
    if not holed and not warned:
        check("warning" not in faulty, f"failing: warning {faulty.get('warning')!r}")
    before, after = items(healthy), items(faulty)
    check(len(before) > len(holed), "the healthy card shows too few items to compare")
    for name in sorted(set(before) | set(after)):
        was, now = before.get(name), after.get(name)
        if was is None or now is None:
            problems.append(f"{name}: {'only on the failing card' if was is None else 'missing on the failing card'}")
        elif name in holed:
            check(was["status"] != CANNOT_VERIFY, f"{name}: already {CANNOT_VERIFY} when healthy")
            expected = {"name": name, "size": was["size"], "kind": was["kind"],
                        "status": CANNOT_VERIFY, "note": READ_ERROR}
            check(now == expected, f"{name}: {now}, expected {expected}")
        else:
            check(now == was, f"{name}: {now}, healthy {was}")
    for name in holed:
        check(name in before, f"{name}: not found on the healthy card")


def gone(faulty, text):
    check(faulty.get("phase") == FAILED, f"phase {faulty.get('phase')!r}, not {FAILED}")
    check(not faulty.get("running") and faulty.get("done"), "not finished")
    error = faulty.get("error", "")
    check(error == GONE_PREFIX + text, f"error {error!r}, expected {GONE_PREFIX + text!r}")


def overlapping(extents, blocks):
    for offset, size, name in read_extents(extents):
        if any(offset // 4096 <= b <= (offset + size - 1) // 4096 for b in blocks):
            print(name)


def read_extents(path):
    out = []
    for line in open(path, encoding="utf-8"):
        offset, size, name = line.rstrip("\n").split("\t")
        out.append((int(offset), int(size), name))
    return sorted(out)


def pick(extents, healthy, count):
    listed = items(healthy)
    files = [e for e in read_extents(extents) if e[2] in listed]
    seams = [b for a, b in zip(files, files[1:])
             if (a[0] + a[1] - 1) // 4096 == b[0] // 4096 and b[0] >= a[0] + a[1]]
    if len(files) < 2 * count or not seams:
        sys.exit("too few files on the card to pick bad blocks from")
    seam = seams[len(seams) // 2]
    blocks = [seam[0] // 4096]
    for k in range(count - 1):
        offset, size, _ = files[(2 * k + 1) * len(files) // (2 * count)]
        blocks.append((offset + size // 2) // 4096)
    print(" ".join(map(str, sorted(set(blocks)))))


def main(argv):
    mode = argv[1] if len(argv) > 1 else ""
    if mode == "same" and len(argv) == 4:
        compare(load(argv[2]), load(argv[3]), set())
    elif mode == "recovered" and len(argv) == 4:
        compare(load(argv[2]), load(argv[3]), set(), warned=True)
    elif mode == "holed" and len(argv) >= 5:
        compare(load(argv[2]), load(argv[3]), set(argv[4:]))
    elif mode == "gone" and len(argv) == 4:
        gone(load(argv[2]), argv[3])
    elif mode == "overlapping" and len(argv) >= 4:
        overlapping(argv[2], [int(b) for b in argv[3:]])
        return 0
    elif mode == "pick" and len(argv) == 5:
        pick(argv[2], load(argv[3]), int(argv[4]))
        return 0
    else:
        sys.exit(__doc__)
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
