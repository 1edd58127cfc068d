"""The man page renders without a warning from man and groff, and names the
switches, the nine configuration lines, the drop files and the exit codes."""
import os
import shutil
import subprocess
import sys

SOURCE_DIR = os.environ.get(
    "QUIPWAL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
PAGE = os.path.join(SOURCE_DIR, "docs", "quipwal.1")


def main():
    if not shutil.which("man"):
        print("SKIPPED: no man on this machine (Debian package man-db)")
        return
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    warnings = subprocess.run(["man", "--warnings", "-l", PAGE], env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=60)
    failures = []
    if warnings.returncode != 0 or warnings.stderr:
        failures.append("man --warnings: code %d: %s" % (warnings.returncode,
                                                        warnings.stderr.decode(errors="replace")))
    text = subprocess.run(["man", "-P", "cat", "-l", PAGE], env=dict(env, MAN_KEEP_FORMATTING=""),
                          capture_output=True, timeout=60).stdout.decode(errors="replace")
    plain = subprocess.run(["col", "-b"], input=text, capture_output=True, text=True).stdout \
        if shutil.which("col") else text
    for needle in ("/D", "/L", "/N", "/S", "/P", "/B", "--help", "--version", "DOOR.SYS",
                   "DORINFO", "DOOR32.SYS", "EXIT STATUS", "quipwal.cfg", "0600",
                   "You need a FOSSIL DRIVER to run this DOOR!"):
        if needle not in plain:
            failures.append("the page does not mention %r" % needle)
    for line in range(1, 10):
        if "\n       %d  " % line not in plain:
            failures.append("configuration line %d is not described" % line)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("passed")


main()
