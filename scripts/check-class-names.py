#!/usr/bin/env python3
"""Checks that no class name is defined twice in namespace veltrano.

    scripts/check-class-names.py [--root DIR]

Two classes of one qualified name break the one-definition rule even when no translation unit sees
both: their vtables, type information and inline members share mangled names, and the linker keeps
whichever it meets first, so one class runs with the other's virtual functions. The checker reads
every C++ source of the repository and fails when a class, struct or union of the same qualified
name in namespace veltrano (nested namespaces and classes included) is defined in two files. A
definition inside an unnamed namespace, a function body or a class's member function belongs to its
file alone and is not counted; neither are forward declarations, nor classes outside veltrano.
"""

import argparse
import re
import sys
from collections import defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from source_tree import source_files  # noqa: E402

NAMESPACE = "veltrano"

# Comments, string and character literals (raw strings first) and preprocessor lines: none of them
# declares anything the checker counts. Each is replaced by a space so that tokens stay apart.
NOISE = re.compile(
    r'R"(?P<delimiter>[^(\s]*)\(.*?\)(?P=delimiter)"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\.|[^'\\\n])*'"
    r"|//[^\n]*"
    r"|/\*.*?\*/"
    r"|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*",
    re.DOTALL | re.MULTILINE,
)
TOKEN = re.compile(r"[A-Za-z_]\w*|::|\[\[|\]\]|\S")
CLASS_KEYS = {"class", "struct", "union"}


def strip_noise(text):
    """The text with its noise blanked, newlines kept so that line numbers stay right."""
    return NOISE.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), text)


def tokens(text):
    """(token, line) of the text, noise left out."""
    line = 1
    position = 0
    for match in TOKEN.finditer(strip_noise(text)):
        line += text.count("\n", position, match.start())
        position = match.start()
        yield match.group(0), line


def skip_balanced(items, index, opening, closing):
    """The index after the group that opens at `index` (items[index] is `opening`)."""
    depth = 0
    while index < len(items):
        token = items[index][0]
        if token == opening:
            depth += 1
        elif token == closing:
            depth -= 1
            if depth == 0:
                return index + 1
        index += 1
    return index


def class_head(items, index):
    """For `class`/`struct`/`union` at `index`: (qualified name parts, index of its `{`) when it
    starts a definition, else None (a forward declaration, an elaborated type, a template
    parameter)."""
    index += 1
    name = []
    while index < len(items):
        token = items[index][0]
        if token == "[[":
            index = skip_balanced(items, index, "[[", "]]")
        elif token == "alignas" and index + 1 < len(items) and items[index + 1][0] == "(":
            index = skip_balanced(items, index + 1, "(", ")")
        elif token == "::":
            index += 1
        elif re.fullmatch(r"[A-Za-z_]\w*", token) and token != "final":
            # An export macro before the name is dropped: the last plain name, with what qualifies it.
            if name and items[index - 1][0] != "::":
                name = []
            name.append(token)
            index += 1
        elif token == "<" and name:
            index = skip_balanced(items, index, "<", ">")  # a specialisation's arguments
        else:
            break
    if index < len(items) and items[index][0] == "final":
        index += 1
    if not name or index >= len(items):
        return None
    if items[index][0] == "{":
        return name, index
    if items[index][0] != ":" or items[index - 1][0] == "::":
        return None
    # The base clause runs to the body; a template argument may hold parentheses.
    depth = 0
    while index < len(items):
        token = items[index][0]
        if token in "(<":
            depth += 1
        elif token in ")>":
            depth -= 1
        elif token == ";" and depth <= 0:
            return None
        elif token == "{" and depth <= 0:
            return name, index
        index += 1
    return None


def definitions(text):
    """(qualified name, line) of every class defined at namespace or class scope in the text.
    A name in an unnamed namespace gets an empty part, so that it matches no other file's."""
    items = list(tokens(text))
    # Each open brace's scope: ("namespace", parts), ("class", parts), or ("other", None) for a
    # body whose classes are local (functions, initialisers, enums).
    scopes = []
    found = []

    def path():
        parts = []
        for kind, names in scopes:
            if kind == "other":
                return None
            parts.extend(names)
        return parts

    index = 0
    previous = None
    while index < len(items):
        token, line = items[index]
        if token == "namespace" and previous != "using":
            names = []
            cursor = index + 1
            while cursor < len(items) and items[cursor][0] not in ("{", ";", "="):
                if items[cursor][0] not in ("::", "inline"):
                    names.append(items[cursor][0])
                cursor += 1
            if cursor < len(items) and items[cursor][0] == "{":
                scopes.append(("namespace", names or [""]))
                previous, index = "{", cursor + 1
                continue
        elif token in CLASS_KEYS and previous not in ("enum", "friend", "<", ","):
            head = class_head(items, index)
            if head:
                name, brace = head
                outer = path()
                if outer is not None:
                    found.append(("::".join(outer + name), line))
                scopes.append(("class", name) if outer is not None else ("other", None))
                previous, index = "{", brace + 1
                continue
        elif token == "extern" and index + 1 < len(items) and items[index + 1][0] == "{":
            scopes.append(("namespace", []))  # extern "C" { … }: its string is noise already
            previous, index = "{", index + 2
            continue
        if token == "{":
            scopes.append(("other", None))
        elif token == "}" and scopes:
            scopes.pop()
        previous = token
        index += 1
    return found


def clashes(root):
    """One line per qualified name in veltrano that more than one file defines."""
    places = defaultdict(list)
    for relative in source_files(root):
        text = Path(root, relative).read_text(encoding="utf-8", errors="replace")
        for name, line in definitions(text):
            parts = name.split("::")
            if parts[0] != NAMESPACE or "" in parts:
                continue
            if all(place.split(":")[0] != relative for place in places[name]):
                places[name].append(f"{relative}:{line}")
    return [f"{name} is defined in {len(where)} files: {', '.join(where)}; give each class a name of its own "
            "or put a file's own class in an unnamed namespace"
            for name, where in sorted(places.items()) if len(where) > 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(Path(__file__).resolve().parent.parent), help="repository root")
    arguments = parser.parse_args()
    errors = clashes(arguments.root)
    for error in errors:
        print(f"error: {error}")
    if errors:
        print(f"check-class-names: {len(errors)} name(s) defined twice")
        return 1
    print("check-class-names: every class name in veltrano is defined once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
