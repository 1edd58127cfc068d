"""The documents' word on where files are installed, for the tests of an
install (cmake --install) and of the Debian packages."""
import os
import re

from .common import SOURCE_DIR

# What a sysop reads: each names installed paths to copy, run or open.
DOCUMENTS = ("README.md", "docs/wiring.md", "docs/hub.md", "docs/quipwal.1",
             "docs/quipwal-door.1", "docs/quipwal-direct.1", "docs/quipwal-hub.1",
             "examples/quipwal-hub.service", "examples/hub.conf", "docs/kit.md")


def documented_paths(prefix):
    """Every installed path under prefix (/usr for the Debian packages,
    /usr/local for cmake --install) that the documents name, as
    [(document, path)]: the programs in bin/, the man pages and the
    documentation directories (the door's, the hub's package's and the
    kit's) and what is in them."""
    pattern = re.compile(re.escape(prefix) + r"/(?:bin/quipwal[\w-]*|share/man/man1(?:/[\w.-]+)?"
                         r"|share/doc/quipwal(?:-hub|-doorkit-dev)?(?![\w-])(?:/[\w.-]+)?)")
    found = []
    for document in DOCUMENTS:
        with open(os.path.join(SOURCE_DIR, document), encoding="utf-8") as f:
            text = f.read().replace("\\-", "-")  # a man page's hyphens
        found += [(document, m.group(0).rstrip(".")) for m in pattern.finditer(text)]
    return found
