#!/usr/bin/env python3
"""Runs the GoogleTest cases CTest would run, several to a process.

CTest starts one process per test. Under the sanitizers a process of ours costs a good part of a
second before its test begins (mapping the shadow memory, loading and relocating the instrumented
program and its libraries, Qt and fontconfig setting up) and as much again in the leak check at its
end, which over 1,800 tests on a small machine is most of the sanitizer job. Here the tests CTest
selects (the arguments after "--" go to `ctest -N`, e.g. -L and -E) are grouped by program,
working folder and environment, and each group is cut into batches of consecutive tests, one
process each; batches run side by side.

A batch that fails prints its whole output and names the tests that failed or the one it was in
when it ended; the script exits with 1 when any batch failed.

    scripts/run-test-batches.py --test-dir DIR [-j N] [--batch-size N] -- <ctest selection>
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import threading
import time


def selected_tests(test_dir, selection):
    listing = subprocess.run(
        ["ctest", "--test-dir", test_dir, "-N", "--show-only=json-v1", *selection],
        check=True, capture_output=True, text=True)
    tests = []
    for test in json.loads(listing.stdout)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        command = test.get("command") or []
        if properties.get("DISABLED") or len(command) < 2:
            continue
        filters = [a for a in command[1:] if a.startswith("--gtest_filter=")]
        tests.append({
            "name": test["name"],
            "program": command[0],
            # Anything but one GoogleTest case runs as CTest would run it, alone.
            "case": filters[0][len("--gtest_filter="):] if len(filters) == 1 else None,
            "others": tuple(a for a in command[1:] if not a.startswith("--gtest_filter=")),
            "directory": properties.get("WORKING_DIRECTORY", test_dir),
            "environment": tuple(properties.get("ENVIRONMENT", [])),
            "timeout": float(properties.get("TIMEOUT", 1500)),
            "skip_status": int(properties["SKIP_RETURN_CODE"]) if "SKIP_RETURN_CODE" in properties else None,
        })
    return tests


def batches_of(tests, size):
    groups = {}
    batches = []
    for test in tests:
        key = (test["program"], test["others"], test["directory"], test["environment"])
        if test["case"] is None:
            batches.append((key, [test]))
        else:
            groups.setdefault(key, []).append(test)
    for key, members in groups.items():
        count = max(1, round(len(members) / size))
        for index in range(count):
            part = members[index * len(members) // count:(index + 1) * len(members) // count]
            if part:
                batches.append((key, part))
    return batches


def run_process(key, tests):
    program, others, directory, environment = key
    env = dict(os.environ)
    for assignment in environment:
        name, _, value = assignment.partition("=")
        env[name] = value
    command = [program, *others]
    if tests[0]["case"] is not None:
        command.insert(1, "--gtest_filter=" + ":".join(t["case"] for t in tests))
    timeout = min(sum(t["timeout"] for t in tests), 3600)
    # Each test of a batch has its own time: one that hangs ends the batch after that time, not
    # after the whole batch's.
    limits = {t["case"]: min(t["timeout"], TEST_TIME_LIMIT) for t in tests if t["case"] is not None}
    chunks = []
    current = {"test": None, "since": time.monotonic()}

    def read(stream):
        for line in iter(stream.readline, b""):
            chunks.append(line)
            started = re.match(rb"^\[ RUN      \] (\S+)", line)
            if started:
                current["test"], current["since"] = started.group(1).decode(errors="replace"), time.monotonic()

    start = time.monotonic()
    with subprocess.Popen(command, cwd=directory, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, start_new_session=True) as process:
        reader = threading.Thread(target=read, args=(process.stdout,), daemon=True)
        reader.start()
        reason = None
        while True:
            try:
                process.wait(timeout=1)
                break
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            test = current["test"]
            limit = limits.get(test, TEST_TIME_LIMIT)
            if test is not None and now - current["since"] > limit:
                reason = f"{test} ran for more than {limit:.0f} s"
            elif now - start > timeout:
                reason = f"the batch ran for more than {timeout:.0f} s"
            if reason:
                # What every process of the batch was doing when its time ran out; then they all go.
                stacks = stacks_of(process.pid)
                kill_tree(process.pid)
                process.wait()
                reader.join(30)
                output = b"".join(chunks).decode(errors="replace")
                return output + f"\n*** timed out: {reason}\n" + stacks, None
        reader.join(30)
        return b"".join(chunks).decode(errors="replace"), process.returncode


# The longest any one test of a batch may run: under the sanitizers on a busy small machine the
# slowest take a few minutes.
TEST_TIME_LIMIT = 900


def descendants(pid):
    """The process `pid` and every process below it, parents first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        current = queue.pop(0)
        found.append(current)
        queue.extend(sorted(children.get(current, [])))
    return found


def stacks_of(pid):
    """Each process's command line and, for any but a system program, every thread's stack."""
    report = []
    for member in descendants(pid):
        try:
            with open(f"/proc/{member}/cmdline", "rb") as cmdline:
                words = cmdline.read().split(b"\0")
        except OSError:
            continue
        line = " ".join(w.decode(errors="replace") for w in words if w)
        report.append(f"=== run-test-batches: process {member}: {line}")
        if words and words[0].startswith((b"/usr/", b"/bin/", b"/sbin/")):
            continue
        try:
            traced = subprocess.run(["gdb", "-p", str(member), "-batch", "-nx", "-q",
                                     "-ex", "thread apply all bt"],
                                    capture_output=True, text=True, errors="replace", timeout=120)
            report.append(traced.stdout)
        except (OSError, subprocess.TimeoutExpired) as failure:
            report.append(f"(no stacks: {failure})")
    return "\n".join(report) + "\n"


def kill_tree(pid):
    """Kills the process `pid`, every process below it and the rest of its process group."""
    for member in reversed(descendants(pid)):
        try:
            os.kill(member, 9)
        except OSError:
            pass
    try:
        os.killpg(pid, 9)
    except OSError:
        pass


def run_batch(key, tests):
    """Runs the batch; when its process ends early (a crash, a sanitizer's report), the tests it
    never began run on in a new process, so one fault hides no other."""
    start = time.monotonic()
    output, status = run_process(key, tests)
    first_status, remaining, latest = status, tests, output
    while status != 0 and tests[0]["case"] is not None:
        began = set(re.findall(r"^\[ RUN      \] (\S+)", latest, re.MULTILINE))
        rest = [t for t in remaining if t["case"] not in began]
        if not rest or len(rest) == len(remaining):
            break
        latest, status = run_process(key, rest)
        output += f"\n=== run-test-batches: the tests it did not begin, in a new process:\n{latest}"
        remaining = rest
    return tests, output, first_status, time.monotonic() - start


def report_failure(tests, output, status):
    program = os.path.basename(tests[0]["program"])
    failed = re.findall(r"^\[  FAILED  \] ([^ ,\n]+)(?: \(\d+ ms\))?$", output, re.MULTILINE)
    started = re.findall(r"^\[ RUN      \] (\S+)", output, re.MULTILINE)
    ended = set(re.findall(r"^\[ +(?:OK|FAILED|SKIPPED) +\] (\S+) \(", output, re.MULTILINE))
    unfinished = [name for name in started if name not in ended]
    names = sorted(set(failed) | set(unfinished))
    how = "timed out" if status is None else f"exit status {status}"
    print(f"=== run-test-batches: a batch of {program} failed ({how}); failed: {' '.join(names) or 'none named'}")
    print(output)
    for name in names:
        print(f"***Failed {name}")
    if status is None:
        # Where the batch's own programs were when it timed out, in short, for the end of CI's log.
        summary, thread, shown = [], None, 0
        for line in output[output.rfind("\n*** timed out"):].splitlines():
            if line.startswith("=== run-test-batches: process"):
                summary.append(line)
            elif line.startswith("Thread "):
                thread, shown = line, 0
            elif line.startswith("#") and "vael::" in line and shown < 4:
                if shown == 0 and thread:
                    summary.append(thread)
                summary.append(re.sub(r"^#(\d+) +0x[0-9a-f]+ in ", r"#\1 ", line))
                shown += 1
        for line in summary[:45]:
            print(f"***Timeout {line[:240]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--test-dir", required=True)
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--batch-size", type=int, default=25)
    parser.add_argument("selection", nargs="*")
    arguments = parser.parse_args()

    tests = selected_tests(arguments.test_dir, arguments.selection)
    if not tests:
        print("run-test-batches: no tests selected")
        return 1
    batches = batches_of(tests, arguments.batch_size)
    print(f"run-test-batches: {len(tests)} tests in {len(batches)} processes, {arguments.jobs} at a time")
    start = time.monotonic()
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
        pending = [pool.submit(run_batch, key, members) for key, members in batches]
        for future in concurrent.futures.as_completed(pending):
            tests_run, output, status, seconds = future.result()
            program = os.path.basename(tests_run[0]["program"])
            skipped = len(re.findall(r"^\[  SKIPPED \] \S+ \(", output, re.MULTILINE))
            if status is not None and status == tests_run[0]["skip_status"] and tests_run[0]["case"] is None:
                print(f"run-test-batches: {tests_run[0]['name']} skipped", flush=True)
            elif status == 0:
                print(f"run-test-batches: {program}: {len(tests_run)} tests passed"
                      f"{f' ({skipped} skipped)' if skipped else ''} in {seconds:.1f} s", flush=True)
            else:
                failures += 1
                report_failure(tests_run, output, status)
                sys.stdout.flush()
    print(f"run-test-batches: {len(tests)} tests in {time.monotonic() - start:.0f} s; "
          f"{failures} of {len(batches)} batches failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
