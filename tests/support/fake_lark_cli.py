#!/usr/bin/python3 -S
# A stand-in for the outside lark-cli tool in tests. It logs each call (its arguments, its
# process id and when it started and ended) as JSON lines in lark-cli.calls.jsonl beside
# itself, and answers by the first matching rule of lark-cli.rules.json beside itself:
#
#   {"has": ["auth", "status"],        every listed argument is present
#    "contains": ["\"oc_1\""],         every listed text occurs in some argument
#    "argv": [...],                    the arguments are exactly these
#    "stdout": "...", "stdout_hex": "...", "stdout_repeat": N, "stderr": "...",
#    "exit": 0, "delay_ms": 0, "signal": 9}
#
# Without a matching rule "--version" prints a version and exits 0; anything else fails.
import json
import os
import sys
import time

here = os.path.dirname(os.path.realpath(__file__))
argv = sys.argv[1:]
pid = os.getpid()


def log(record):
    line = (json.dumps(record) + "\n").encode()
    fd = os.open(os.path.join(here, "lark-cli.calls.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line)
    finally:
        os.close(fd)


def matches(rule):
    if "argv" in rule and rule["argv"] != argv:
        return False
    if any(item not in argv for item in rule.get("has", [])):
        return False
    return all(any(text in arg for arg in argv) for text in rule.get("contains", []))


def emit(stream, data, repeat):
    try:
        for _ in range(repeat):
            stream.write(data)
        stream.flush()
    except BrokenPipeError:
        pass


log({"pid": pid, "argv": argv, "start": time.monotonic()})
try:
    with open(os.path.join(here, "lark-cli.rules.json"), encoding="utf-8") as rules_file:
        rules = json.load(rules_file)
except FileNotFoundError:
    rules = []

rule = next((candidate for candidate in rules if matches(candidate)), None)
if rule is None:
    if argv == ["--version"]:
        rule = {"stdout": "lark-cli version 1.0.96-fake\n"}
    else:
        rule = {"stderr": "fake lark-cli: no rule for %s\n" % json.dumps(argv), "exit": 1}

if rule.get("delay_ms"):
    time.sleep(rule["delay_ms"] / 1000.0)
out = bytes.fromhex(rule["stdout_hex"]) if "stdout_hex" in rule else rule.get("stdout", "").encode()
emit(sys.stdout.buffer, out, rule.get("stdout_repeat", 1))
emit(sys.stderr.buffer, rule.get("stderr", "").encode(), 1)
log({"pid": pid, "end": time.monotonic()})
if "signal" in rule:
    os.kill(pid, rule["signal"])
sys.exit(rule.get("exit", 0))
