"""Fixtures of the packages' tests: the packages of each architecture,
built once a run and shared by the tests of their files (test_deb.py) and
of their install into a scratch Debian root (test_install.py)."""
import shutil

import pytest

import deb_env


@pytest.fixture(scope="session")
def packages_for():
    """packages_for(arch) is the Built packages of arch, made at the first call."""
    built, work = {}, []

    def get(arch):
        if arch not in built:
            work.append(deb_env.new_work_dir())
            try:
                built[arch] = deb_env.build(arch, work[-1])
            except AssertionError as failed:  # said once, not built again for each test
                built[arch] = failed
        if isinstance(built[arch], AssertionError):
            pytest.fail(str(built[arch]), pytrace=False)
        return built[arch]

    yield get
    for d in work:
        shutil.rmtree(d, ignore_errors=True)
