"""A phase compiled from Python equals the command-line tool's, word for word.

The tool is named by the environment variable VANTLE_EXCHANGE_CLI; without it the test is skipped.
"""

import json
import os
import subprocess

import pytest

import vantle_exchange as vx

from test_threads import random_phase

CLI = os.environ.get("VANTLE_EXCHANGE_CLI")

PHASES = {
    "relay": [
        {"from": 0, "to": [274, 1286], "words": 3, "source_address": "0x52040",
         "destination_address": "0x53080"},
        {"from": 274, "to": [5], "words": 3, "source_address": "0x53080",
         "destination_address": "0x60000"},
    ],
    "paired": [
        {"from": 10, "to": [2, 3], "words": 64, "source_address": 0x50000,
         "destination_address": 0x60000, "paired": True},
        {"from": 0, "to": [7, 9], "words": 100, "source_address": 0x50000,
         "destination_address": [0x61000, 0x62000], "not_before": 30},
    ],
    "random seed 1": random_phase(1),
    "random seed 2": random_phase(2),
}


@pytest.mark.skipif(not CLI, reason="VANTLE_EXCHANGE_CLI names no command-line tool")
@pytest.mark.parametrize("name", sorted(PHASES))
def test_python_phase_equals_cli_phase(name, tmp_path):
    description = {"transfers": PHASES[name]}
    source = tmp_path / "phase.json"
    output = tmp_path / "programs.json"
    source.write_text(json.dumps(description, indent=2))
    run = subprocess.run([CLI, "phase", str(source), "-o", str(output)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert json.loads(output.read_text()) == vx.compile_phase(description).to_dict()


@pytest.mark.skipif(not CLI, reason="VANTLE_EXCHANGE_CLI names no command-line tool")
def test_tool_and_module_have_one_version():
    run = subprocess.run([CLI, "--version"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"vantle-exchange {vx.__version__}\n"
