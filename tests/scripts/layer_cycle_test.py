#!/usr/bin/env python3
"""The link model refuses, when configuring, layers that depend on each
other in a cycle, and names the cycle; layers without one configure."""

import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CMAKE = os.environ.get("CMAKE", "cmake")


def configure(layers):
    """Configures a project of empty layers (name -> deps); (ok, output)."""
    with tempfile.TemporaryDirectory() as work:
        lines = ["cmake_minimum_required(VERSION 3.25)", "project(cycle LANGUAGES NONE)",
                 "include(%s/cmake/layer.cmake)" % TOP]
        for name, deps in layers:
            os.makedirs(os.path.join(work, name))
            with open(os.path.join(work, name, "CMakeLists.txt"), "w") as f:
                f.write("flash_layer(%s%s)\n" % (name, " DEPS " + " ".join(deps) if deps else ""))
            lines.append("add_subdirectory(%s)" % name)
        lines.append("flash_check_layers()")
        with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        run = subprocess.run([CMAKE, "-S", work, "-B", os.path.join(work, "build")], capture_output=True, text=True)
        return run.returncode == 0, run.stdout + run.stderr


class LayerCycles(unittest.TestCase):
    def test_a_cycle_is_refused_with_its_layers_named(self):
        ok, output = configure([("low", ["high"]), ("mid", ["low"]), ("high", ["mid"])])
        self.assertFalse(ok)
        self.assertIn("the layers depend on each other in a cycle: low -> high -> mid -> low", " ".join(output.split()))

    def test_a_layer_that_depends_on_itself_is_a_cycle(self):
        ok, output = configure([("alone", ["alone"])])
        self.assertFalse(ok)
        self.assertIn("cycle: alone -> alone", output)

    def test_layers_in_order_configure(self):
        ok, output = configure([("low", []), ("mid", ["low"]), ("high", ["mid", "low"])])
        self.assertTrue(ok, output)


if __name__ == "__main__":
    unittest.main(verbosity=1)
