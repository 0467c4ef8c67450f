#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the properties the discovered process tests run with, as ctest reads them.

Usage: test_properties.py CTEST BUILD_DIR [--sanitized]

Every service test must require the fixture that clears its documents' folder and checks them
against the schemas, and name that folder; under the sanitizers, every service and end-to-end
test must run its programs with the process tests' ASan options. A property of a discovered test
can be lost without a word (a list given where one value is read), and the tests then still pass.

Exit status: 0 all in place, 1 a test lacks one (each named), 2 usage.
"""
import json
import subprocess
import sys


def values(test, name):
    for p in test.get("properties", []):
        if p["name"] == name:
            return p["value"] if isinstance(p["value"], list) else [p["value"]]
    return []


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2])
        return 2
    ctest, build, sanitized = argv[1], argv[2], "--sanitized" in argv[3:]
    shown = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True)
    try:
        tests = json.loads(shown.stdout)["tests"]
    except (ValueError, KeyError):
        print(f"ctest --show-only=json-v1 gave no list of tests (exit status {shown.returncode}):")
        print(shown.stderr.strip() or shown.stdout[:2000])
        return 1
    problems = []
    counted = {"service_tests": 0, "e2e_tests": 0}
    for test in tests:
        program = test.get("command", [""])[0].rsplit("/", 1)[-1]
        if program not in counted:
            continue
        counted[program] += 1
        name = test["name"]
        asan = [v for v in values(test, "ENVIRONMENT") + values(test, "ENVIRONMENT_MODIFICATION")
                if v.startswith("ASAN_OPTIONS=") and "detect_leaks=0" in v]
        if sanitized and not asan:
            problems.append(f"{name}: runs its programs without the process tests' ASan options")
        if program == "service_tests":
            if "service_json_documents" not in values(test, "FIXTURES_REQUIRED"):
                problems.append(f"{name}: does not require the fixture service_json_documents")
            if not any(v.startswith("MK_JSON_DOCUMENTS_DIR=") for v in values(test, "ENVIRONMENT")):
                problems.append(f"{name}: has no MK_JSON_DOCUMENTS_DIR")
    for program, count in counted.items():
        if not count:
            problems.append(f"no test of {program} found: the check is blind")
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} problems")
        return 1
    print(f"{counted['service_tests']} service tests and {counted['e2e_tests']} end-to-end tests checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
