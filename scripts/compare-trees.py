#!/usr/bin/env python3
"""Compares a restored folder with the folder it was backed up from, as a backup keeps it.

Every entry of SOURCE must be in RESTORED under the same name (to the byte) as the same kind: a
file with the same bytes, mode (every bit: set-id and sticky bits too) and modification time (to
the nanosecond), a folder with the same mode and time, a link with the same target text (links are
never followed). Owners and groups are compared for items with a set-id bit only (a backup keeps
them for those alone), and a set-id bit a restore by another user left off, as it says on its
standard error, is told apart when --restored-by-another-user is given. Access times are not
compared. Paths that the backup left out on purpose, listed one to a line
relative to SOURCE's parent in a file given by --left-out, are skipped with everything below them,
and counted. An entry of RESTORED that SOURCE lacks is a difference too.

    scripts/compare-trees.py SOURCE RESTORED [--left-out FILE] [--restored-by-another-user]

Prints each difference and a summary; exits 1 when there is any difference.
"""

import argparse
import filecmp
import os
import stat
import sys


def entries(root):
    """Relative path -> lstat result of every entry below root."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.lstat(path)
    return found


def kind(st):
    if stat.S_ISLNK(st.st_mode):
        return "link"
    if stat.S_ISDIR(st.st_mode):
        return "folder"
    if stat.S_ISREG(st.st_mode):
        return "file"
    return "special"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("restored")
    parser.add_argument("--left-out", help="file listing the paths the backup left out on purpose")
    parser.add_argument("--restored-by-another-user", action="store_true",
                        help="set-id bits of items owned by others may be missing (and are counted)")
    args = parser.parse_args()

    base = os.path.basename(os.path.normpath(args.source))
    left_out = set()
    if args.left_out:
        with open(args.left_out, encoding="utf-8", errors="surrogateescape") as listing:
            for line in listing:
                line = line.rstrip("\n")
                if line:
                    # Listed below the source's own name, as snapshots name them.
                    left_out.add(os.path.relpath(line, base) if line.startswith(base + "/") else line)

    def is_left_out(relative):
        parts = relative.split(os.sep)
        return any(os.sep.join(parts[:i]) in left_out for i in range(1, len(parts) + 1))

    source, restored = entries(args.source), entries(args.restored)
    # The source folder itself is restored under its own name, with its mode and time.
    source["."], restored["."] = os.lstat(args.source), os.lstat(args.restored)
    differences = []
    skipped = 0
    specials = 0
    set_id_left_off = 0
    for relative, st in sorted(source.items()):
        if is_left_out(relative):
            skipped += 1
            continue
        if kind(st) == "special":
            # Pipes, sockets and devices are not backed up.
            specials += 1
            continue
        other = restored.get(relative)
        if other is None:
            differences.append("missing: " + relative)
            continue
        if kind(st) != kind(other):
            differences.append("%s: a %s, restored as a %s" % (relative, kind(st), kind(other)))
            continue
        if kind(st) == "link":
            a = os.readlink(os.path.join(args.source, relative))
            b = os.readlink(os.path.join(args.restored, relative))
            if a != b:
                differences.append("%s: link to %r, restored to %r" % (relative, a, b))
            continue
        mode, restored_mode = stat.S_IMODE(st.st_mode), stat.S_IMODE(other.st_mode)
        set_id = mode & (stat.S_ISUID | stat.S_ISGID)
        if args.restored_by_another_user and set_id and restored_mode == mode & ~set_id:
            set_id_left_off += 1
        elif mode != restored_mode:
            differences.append("%s: mode %o, restored %o" % (relative, mode, restored_mode))
        elif set_id and (st.st_uid, st.st_gid) != (other.st_uid, other.st_gid):
            differences.append("%s: owned by %d:%d, restored %d:%d" % (relative, st.st_uid, st.st_gid,
                                                                      other.st_uid, other.st_gid))
        if st.st_mtime_ns != other.st_mtime_ns:
            differences.append("%s: modified at %d ns, restored %d ns" % (relative, st.st_mtime_ns,
                                                                         other.st_mtime_ns))
        if kind(st) == "file" and not filecmp.cmp(os.path.join(args.source, relative),
                                                  os.path.join(args.restored, relative), shallow=False):
            differences.append("%s: the restored bytes differ" % relative)
    for relative in sorted(set(restored) - set(source)):
        differences.append("not in the source: " + relative)

    for line in differences:
        # Names are bytes: one that is not UTF-8 is shown with its bytes escaped.
        print("compare-trees: " + line.encode("utf-8", "backslashreplace").decode("utf-8"))
    print("compare-trees: %d entries compared, %d left out by the plan's exclusions, %d not backed up "
          "(pipes, sockets, devices), %d set-id items restored without those bits, %d differences"
          % (len(source) - skipped - specials, skipped, specials, set_id_left_off, len(differences)))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
