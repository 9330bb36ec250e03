#!/usr/bin/env python3
"""The layering of src/, from the layer map that configuring writes:

- no file outside src/platform includes an operating-system header;
- every project include names a header of the file's own layer or of a
  layer it depends on (directly or through others).

    check_layering.py LAYER_MAP SOURCE_DIR

A source belongs to the layer that lists it, or, for a program's entry
point (a source its directory's layer leaves out that no layer takes), to
that layer; a header belongs to
the layer of the source of the same name beside it, else to the layer of
its directory that takes the directory's remaining sources; a file in a
subdirectory of a layer's directory that no layer lists (a module's own
sources) belongs to that layer.
"""

import os
import re
import sys

OS_HEADER = re.compile(r'#\s*include\s*<(unistd|fcntl|dlfcn|poll|pthread|spawn|signal|dirent|termios|netdb|pwd|grp|'
                       r'sched|semaphore|syslog|link|elf|execinfo)\.h>|#\s*include\s*<(sys|netinet|arpa|linux)/')
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_map(path):
    layers = {}
    current = None
    for line in open(path, encoding="utf-8").read().splitlines():
        key, _, rest = line.partition(" ")
        if key == "layer":
            current = layers.setdefault(rest, {"name": rest})
        else:
            current[key] = rest.split() if key != "dir" else rest
    return layers


class Layering:
    def __init__(self, layers, top):
        self.layers = layers
        self.top = top
        self.owner = {}
        for layer in layers.values():
            for path in layer["sources"]:
                self.owner[os.path.realpath(path)] = layer["name"]
        # Sources left out of a layer that no other layer takes are programs
        # of it.
        for layer in layers.values():
            for path in layer["programs"]:
                self.owner.setdefault(os.path.realpath(path), layer["name"])
        # The layer of a directory that takes its remaining sources: the one
        # whose sources are not a named few, or the only one there.
        self.dir_layer = {}
        for layer in layers.values():
            d = os.path.realpath(layer["dir"])
            others = [l for l in layers.values() if os.path.realpath(l["dir"]) == d]
            if len(others) == 1 or len(layer["sources"]) == max(len(l["sources"]) for l in others):
                self.dir_layer[d] = layer["name"]

    def layer_of(self, path):
        real = os.path.realpath(path)
        if real in self.owner:
            return self.owner[real]
        stem, ext = os.path.splitext(real)
        if ext == ".h" and stem + ".cpp" in self.owner:
            return self.owner[stem + ".cpp"]
        d = os.path.dirname(real)
        while d.startswith(os.path.realpath(self.top)):
            if d in self.dir_layer:
                return self.dir_layer[d]
            d = os.path.dirname(d)
        return None

    def may_use(self, layer, other):
        return other in self.layers[layer]["uses"]


def files(top):
    for root, _, names in os.walk(os.path.join(top, "src")):
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(root, name)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: check_layering.py LAYER_MAP SOURCE_DIR\n")
        return 2
    top = argv[2]
    layering = Layering(read_map(argv[1]), top)
    headers = {}
    for path in files(top):
        if path.endswith(".h"):
            headers.setdefault(os.path.basename(path), []).append(path)
    faults = []
    platform = os.path.join(top, "src", "platform") + os.sep
    for path in files(top):
        text = open(path, encoding="utf-8", errors="replace").read()
        rel = os.path.relpath(path, top)
        if not path.startswith(platform):
            for m in OS_HEADER.finditer(text):
                faults.append("%s: includes the operating-system header in '%s'" % (rel, m.group(0)))
        layer = layering.layer_of(path)
        if layer is None:
            faults.append("%s: belongs to no layer" % rel)
            continue
        for name in PROJECT_INCLUDE.findall(text):
            found = headers.get(os.path.basename(name))
            if not found:
                continue
            other = layering.layer_of(found[0])
            if other and not layering.may_use(layer, other):
                faults.append("%s (layer %s): includes %s of layer %s, which %s does not depend on" %
                              (rel, layer, name, other, layer))
    for fault in faults:
        print(fault)
    print("check_layering: %d files, %s" % (sum(1 for _ in files(top)), "%d faults" % len(faults) if faults else
                                              "every include within its layers"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
