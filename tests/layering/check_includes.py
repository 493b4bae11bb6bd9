#!/usr/bin/env python3
"""The include rule: every #include in a layer's sources names the layer itself, a layer it may
use, or an outside library that layer may reach. The test doubles (--testing=DIR, DIR/LAYER/
standing in for pieces of LAYER) keep their layer's rule, and no layer includes them. A layer
named by --keep-out reaches none of the headers listed for it, not even through another header.
Prints one line per include that breaks the rule.

  check_includes.py SOURCE_DIR --layer=LAYER=USED,USED ... [--library=NAME:REGEX|REGEX=LAYER,...]
                    [--testing=DIR] [--keep-out=LAYER=HEADER,HEADER ...]
  check_includes.py --self-test --layer=... --library=... [--testing=DIR] [--keep-out=...]

The rules come from cmake/Layers.cmake. Exit status: 0 when every include keeps the rule, 1 when
one breaks it, 2 on bad usage."""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = ('.h', '.hpp', '.cpp', '.cc', '.c')


def parse_rules(args):
    layers, libraries, testing, kept_out = {}, [], None, {}
    for a in args:
        if a.startswith('--layer='):
            name, _, uses = a[len('--layer='):].partition('=')
            layers[name] = {u for u in uses.split(',') if u}
        elif a.startswith('--library='):
            spec, _, allowed = a[len('--library='):].rpartition('=')
            name, _, headers = spec.partition(':')
            libraries.append((name, re.compile('(?:' + headers + ')$'), {x for x in allowed.split(',') if x}))
        elif a.startswith('--testing='):
            testing = a[len('--testing='):]
        elif a.startswith('--keep-out='):
            layer, _, headers = a[len('--keep-out='):].partition('=')
            kept_out.setdefault(layer, set()).update(h for h in headers.split(',') if h)
        else:
            raise SystemExit(f'check_includes.py: unknown argument {a}')
    return layers, libraries, testing, kept_out


def place_of(path, root, layers, testing):
    """(layer, double) for a path inside root: the layer it belongs to, and whether it is one of
    that layer's test doubles (testing/LAYER/...); None outside every layer."""
    rel = os.path.relpath(path, root)
    if rel.startswith('..'):
        return None
    parts = rel.split(os.sep)
    if testing and parts[0] == testing:
        return (parts[1], True) if len(parts) > 2 and parts[1] in layers else None
    return (parts[0], False) if parts[0] in layers else None


def violations(root, layers, libraries, testing=None):
    found = []
    tops = [(layer, False, os.path.join(root, layer)) for layer in sorted(layers)]
    if testing:
        tops += [(layer, True, os.path.join(root, testing, layer)) for layer in sorted(layers)]
    for layer, double, top in tops:
        name_of = f'{testing}/{layer}/' if double else f'{layer}/'
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, target = m.groups()
                        where = f'{os.path.relpath(path, root)}:{number}'
                        if kind == '"':
                            # Beside the file first, else from the source root, as the compiler looks.
                            beside = os.path.normpath(os.path.join(folder, target))
                            to = place_of(beside, root, layers, testing) if os.path.exists(beside) else None
                            if to is None:
                                to = place_of(os.path.join(root, target), root, layers, testing)
                            if to is None:
                                continue
                            to_layer, to_double = to
                            if to_double and not double:
                                found.append(f'{where}: {layer}/ includes "{target}", a test double '
                                             f'({testing}/), which only tests may use')
                            elif to_layer != layer and to_layer not in layers[layer]:
                                found.append(f'{where}: {name_of} includes "{target}" from {to_layer}/, '
                                             f'which {layer}/ may not use')
                            continue
                        for lib, headers, allowed in libraries:
                            if headers.match(target) and layer not in allowed:
                                found.append(f'{where}: {name_of} includes <{target}> of {lib}, '
                                             f'which only {", ".join(l + "/" for l in sorted(allowed))} may use')
    return found


def quoted_includes(path, root):
    """(line number, header as written, its path) for each quoted #include of path that names
    an existing file: beside path first, else from the source root, as the compiler looks."""
    found = []
    folder = os.path.dirname(path)
    with open(path, encoding='utf-8', errors='replace') as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) != '"':
                continue
            target = m.group(2)
            for candidate in (os.path.join(folder, target), os.path.join(root, target)):
                if os.path.isfile(candidate):
                    found.append((number, target, os.path.normpath(candidate)))
                    break
    return found


def kept_out_violations(root, kept_out):
    """The includes by which a layer's sources reach a header kept out of it (--keep-out),
    directly or through other layers' headers: one line each, with the chain of headers."""
    found = []
    chains = {}  # header path -> the kept-out header it reaches and the chain to it, or None

    def reaches(path, banned, seen):
        rel = os.path.relpath(path, root)
        if rel in banned:
            return [rel]
        if path in chains:
            return chains[path]
        if path in seen:
            return None
        seen.add(path)
        chain = None
        for _, _, header in quoted_includes(path, root):
            below = reaches(header, banned, seen)
            if below:
                chain = [rel] + below
                break
        chains[path] = chain
        return chain

    for layer in sorted(kept_out):
        banned = kept_out[layer]
        chains.clear()
        for folder, dirs, files in os.walk(os.path.join(root, layer)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                for number, target, header in quoted_includes(path, root):
                    # The layer's own headers are checked where they leave the layer.
                    if os.path.relpath(header, root).split(os.sep)[0] == layer:
                        continue
                    chain = reaches(header, banned, set())
                    if chain:
                        through = f' through {" -> ".join(chain[:-1])}' if len(chain) > 1 else ''
                        found.append(f'{os.path.relpath(path, root)}:{number}: {layer}/ reaches "{chain[-1]}"'
                                     f'{through}, which is kept out of {layer}/')
    return found


def self_test(layers, libraries, testing=None, kept_out=None):
    """The checker on a made-up tree: one include that keeps each rule and one that breaks it."""
    lowest = min(layers, key=lambda l: len(layers[l]))
    highest = max(layers, key=lambda l: len(layers[l]))
    lib_name, _, lib_layers = libraries[0] if libraries else (None, None, set())
    with tempfile.TemporaryDirectory() as root:
        def write(rel, text):
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w') as f:
                f.write(text)
        write(f'{highest}/top.h', f'#include "{lowest}/base.h"\n#include <string>\n')
        write(f'{lowest}/base.h', '#pragma once\n#include "sibling.h"\n')
        write(f'{lowest}/sibling.h', '#pragma once\n')
        if testing:
            write(f'{testing}/{lowest}/double.h', f'#pragma once\n#include "{lowest}/base.h"\n')
            write(f'{testing}/{highest}/double.h', f'#include "{testing}/{lowest}/double.h"\n')
        if violations(root, layers, libraries, testing):
            return [f'self-test: includes that keep the rule were reported: '
                    f'{violations(root, layers, libraries, testing)}']
        problems = []
        write(f'{lowest}/up.cpp', f'#include "base.h"\n  #  include "{highest}/top.h"\n')
        found = violations(root, layers, libraries, testing)
        if len(found) != 1 or f'{lowest}/up.cpp:2' not in found[0]:
            problems.append(f'self-test: {lowest}/ including {highest}/ gave {found}')
        os.remove(os.path.join(root, f'{lowest}/up.cpp'))
        if testing:
            write(f'{highest}/uses_double.cpp', f'#include "{testing}/{lowest}/double.h"\n')
            found = violations(root, layers, libraries, testing)
            if len(found) != 1 or 'test double' not in found[0]:
                problems.append(f'self-test: {highest}/ including {testing}/{lowest}/ gave {found}')
            os.remove(os.path.join(root, f'{highest}/uses_double.cpp'))
            write(f'{testing}/{lowest}/up.cpp', f'#include "{highest}/top.h"\n')
            found = violations(root, layers, libraries, testing)
            if len(found) != 1 or f'{testing}/{lowest}/up.cpp:1' not in found[0]:
                problems.append(f'self-test: {testing}/{lowest}/ including {highest}/ gave {found}')
            os.remove(os.path.join(root, f'{testing}/{lowest}/up.cpp'))
        if kept_out:
            layer = sorted(kept_out)[0]
            banned = sorted(kept_out[layer])[0]
            write(banned, '#pragma once\n')
            write(f'{os.path.dirname(banned) or layer}/narrow.h', '#pragma once\n')
            write(f'{os.path.dirname(banned) or layer}/wide.h', f'#pragma once\n#include "{banned}"\n')
            write(f'{layer}/keeps_out.cpp', f'#include "{os.path.dirname(banned) or layer}/narrow.h"\n')
            if kept_out_violations(root, kept_out):
                problems.append(f'self-test: an include that keeps {layer}/ out of {banned} was reported: '
                                f'{kept_out_violations(root, kept_out)}')
            write(f'{layer}/reaches.cpp', f'#include "{os.path.dirname(banned) or layer}/wide.h"\n')
            found = kept_out_violations(root, kept_out)
            if len(found) != 1 or f'{layer}/reaches.cpp:1' not in found[0] or banned not in found[0]:
                problems.append(f'self-test: {layer}/ reaching {banned} through another header gave {found}')
            os.remove(os.path.join(root, f'{layer}/reaches.cpp'))
        if lib_name:
            outsider = next(l for l in sorted(layers) if l not in lib_layers)
            header = {'Qt': 'QWidget', 'assimp': 'assimp/scene.h', 'ICU': 'unicode/ucol.h'}.get(lib_name)
            if header:
                write(f'{outsider}/lib.cpp', f'#include <{header}>\n')
                found = violations(root, layers, libraries, testing)
                if len(found) != 1 or lib_name not in found[0]:
                    problems.append(f'self-test: {outsider}/ including <{header}> gave {found}')
        return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == '--self-test':
        layers, libraries, testing, kept_out = parse_rules(argv[2:])
        problems = self_test(layers, libraries, testing, kept_out)
        for p in problems:
            print(p)
        if not problems:
            print('self-test passed: the checker reports an include that goes up, one of a library '
                  'the layer may not reach' + (', one of a test double, and a double\'s include that goes up'
                                               if testing else '') +
                  (', and a header kept out of a layer reached through another' if kept_out else ''))
        return 1 if problems else 0
    root = argv[1]
    layers, libraries, testing, kept_out = parse_rules(argv[2:])
    missing = [l for l in layers if not os.path.isdir(os.path.join(root, l))]
    if missing:
        print(f'check_includes.py: no folder for the layers {missing} below {root}', file=sys.stderr)
        return 2
    found = violations(root, layers, libraries, testing) + kept_out_violations(root, kept_out)
    for v in found:
        print(v)
    if found:
        print(f'{len(found)} includes break the layer rule (cmake/Layers.cmake lists what each layer may use)')
        return 1
    print('every include keeps the layer rule')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
