import os
import sys

import pytest

# kwaudio, the bindings' shared test audio, lives with the Python module's tests.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python", "tests"))


@pytest.fixture(autouse=True, scope="session")
def scratch_registry(tmp_path_factory):
    """A registry of the session's own, so that no stale copy of the plug-in is used."""
    os.environ["GST_REGISTRY_1_0"] = str(tmp_path_factory.mktemp("gst") / "registry.bin")
