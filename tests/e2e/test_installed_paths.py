"""Where the documents say the files are after `cmake --install`: every
/usr/local/... path they name exists in an install into a scratch prefix
(standing in for /usr/local), the licence is installed beside the README,
and the example systemd unit installed there runs the hub of that prefix.
(tests/package/ checks the same of the Debian package's /usr/... paths.)"""
import os

import pytest

import door_env


@pytest.fixture(scope="module")
def prefix(installed_prefix):
    return installed_prefix


def test_the_documents_name_paths_the_install_has(binary, prefix):
    named = door_env.documented_paths("/usr/local")
    assert ("docs/wiring.md", "/usr/local/share/doc/quipwal") in named, named
    hub = door_env.build_setting(binary, "QUIPWAL_HUB") != "OFF"
    missing = [(doc, path) for doc, path in named
               if not os.path.exists(prefix + path[len("/usr/local"):])
               and (hub or "hub" not in path)]
    assert not missing, "named but not installed: %r" % missing


def test_the_licence_is_installed(prefix):
    with open(os.path.join(prefix, "share/doc/quipwal/LICENSE")) as f:
        assert f.readline() == "MIT License\n"


def test_the_installed_unit_runs_the_installed_hub(binary, prefix):
    if door_env.build_setting(binary, "QUIPWAL_HUB") == "OFF":
        pytest.skip("built without the hub")
    with open(os.path.join(prefix, "share/doc/quipwal/quipwal-hub.service")) as f:
        unit = f.read()
    assert "\nExecStart=%s/bin/quipwal-hub --db " % prefix in unit, unit
    assert os.access(os.path.join(prefix, "bin/quipwal-hub"), os.X_OK)
