"""Runs the tests' Python readers one after another in one interpreter, so that Python and
openpyxl start once for a test program instead of once for each book read.

Each line on standard input is a JSON array: the script and its arguments, as its command line
would be. Each answer is one line on standard output, a JSON object: "status" (the script's
exit status), "out" and "err" (what it wrote to standard output and standard error).

Usage: /usr/bin/python3 run_scripts.py
"""
import io
import json
import runpy
import sys
import traceback


def run(argv):
    out, err = io.StringIO(), io.StringIO()
    saved = sys.argv, sys.stdout, sys.stderr
    sys.argv, sys.stdout, sys.stderr = list(argv), out, err
    status = 0
    try:
        runpy.run_path(argv[0], run_name="__main__")
    except SystemExit as e:
        if e.code is None:
            status = 0
        elif isinstance(e.code, int):
            status = e.code
        else:
            print(e.code, file=err)
            status = 1
    except BaseException:  # the script's failure is its answer, not the end of this loop
        traceback.print_exc(file=err)
        status = 1
    finally:
        sys.argv, sys.stdout, sys.stderr = saved
    return {"status": status, "out": out.getvalue(), "err": err.getvalue()}


def main():
    for line in sys.stdin:
        if line.strip():
            sys.stdout.write(json.dumps(run(json.loads(line))) + "\n")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
