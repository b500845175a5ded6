#!/usr/bin/env python3
"""Checks that every target uses only the layers below it.

    scripts/check-layering.py [--build DIR] [--root DIR]

Each source folder belongs to one layer (FOLDERS below; app/<subsystem>/{types,core,views} name
their layer themselves). The checker fails when a file includes a header of a layer that is not
among its layer's dependencies (DEPENDS, taken transitively), or a library header that its layer
may not use (LIBRARIES). With --build it also reads the target graph that the configure writes
(DIR/layering/targets.tsv) and fails when a target links a layer or a library its layer may not use,
or when a source file in the tree is listed by no target (a file a merge forgot).

Exceptions live in ALLOWED with the reason. An exception that no include matches any more fails the
check (a link alone does not keep it), so it is removed, and the link with it, as soon as its cause
is gone.
"""

import argparse
import glob
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from source_tree import source_files  # noqa: E402

# Folder (relative to the repository root) -> layer. The longest matching folder wins.
FOLDERS = {
    "platform": "platform",
    "platform/gui": "platform_gui",
    "shared": "shared",
    "ui": "ui",
    "bundle/tools": "bundle_tools",
    "app/host": "host_core",  # the host folder holds controllers only, without subfolders
    "app/shell": "application",  # the Veltrano executable's main.cpp over the shell's views
    "app/shell/live": "shell_live",  # the live sources of the window's pages over the controllers
    "app/window/root": "window_root",  # the main window's root over its pages, sign-in and updates
    "codex-login": "codex_login",
    "task-frame": "task_frame",
    "launcher": "launcher",
    "tests/support": "test_support",
    "tests": None,  # tests, benchmarks and fuzzers may use every layer
    "bench": None,
    "fuzz": None,
}
APP_KINDS = ("types", "core", "views")

# Layer -> the layers it may use directly (DEPENDS is closed transitively). Types may use every
# other *_types, cores every *_types, and a views layer its own subsystem's core only: those are
# added by kind in dependencies(). So a page reaches no controller of another subsystem; it reads
# its source, which the live sources adapt. The composition layers list what they put together.
DEPENDS = {
    "platform": [],
    "platform_gui": ["platform"],
    "shared": ["platform"],
    # Cores below other cores: the host controller owns the update controller; the account and
    # shell cores use the host controller.
    "host_core": ["updates_core"],
    "account_core": ["host_core"],
    "shell_core": ["host_core", "account_core", "updates_core", "window_core"],
    # The main window's root shows the workspace's pages, the sign-in screen and the update panel.
    "window_root": ["window_views", "account_pages_views", "updates_views", "window_core"],
    # What every view shares (styles, colours, symbols, panel frames).
    "ui": ["platform"],
    # Companions link only what they need.
    "codex_login": ["shared", "platform"],
    "task_frame": ["platform"],
    "launcher": ["platform"],
    "application": ["shell_views"],
    # The live sources adapt the controllers to the pages' sources; the window's root over them
    # builds the pages, the sign-in screen and the update panel.
    "shell_live": ["window_root", "shell_core", "account_core", "host_core"],
    # The application (the composition root) owns the controllers and puts the main window's root
    # view into its window.
    "shell_views": ["shell_live", "shell_core", "account_core", "host_core", "window_core"],
    "test_support": ["platform"],
    # Build tools that render the bundle's artwork.
    "bundle_tools": [],
}

# Library groups a layer may use (headers and linked targets); a layer's own entry comes before its
# kind's. "processes" stands for QProcess, which only `platform` includes: the layers above start
# their children through ChildProcess, Terminal, Workspace and SingleInstance. "process_environment"
# is QProcessEnvironment, the environment a command carries, which the host controller's commands
# build.
LIBRARIES = {
    "platform": {"QtCore", "QtDBus", "QCoro", "processes", "process_environment", "openssl", "libsecret"},
    "platform_gui": {"QtCore", "QtGui", "QCoro"},
    "shared": {"QtCore", "QCoro"},
    "ui": {"QtCore", "QtGui", "QtWidgets", "QCoro"},
    "types": {"QtCore"},
    "core": {"QtCore", "QtNetwork", "QCoro"},
    "host_core": {"QtCore", "QtNetwork", "QCoro", "process_environment"},
    "views": {"QtCore", "QtGui", "QtWidgets", "QtNetwork", "QCoro"},
    "codex_login": {"QtCore", "QCoro"},
    "task_frame": {"QtCore", "QtGui", "QtWidgets", "xcb", "atspi", "turbojpeg", "glib"},
    "launcher": {"QtCore"},
    "application": {"QtCore", "QtGui", "QtWidgets"},
    "shell_live": {"QtCore", "QtGui", "QtWidgets", "QtNetwork", "QCoro"},
    "window_root": {"QtCore", "QtGui", "QtWidgets", "QtNetwork", "QCoro"},
    "test_support": {"QtCore", "QtTest", "QCoro"},
    "bundle_tools": {"QtCore", "QtGui", "QtSvg"},
}

# Linked CMake targets outside the project -> library groups.
LINKED = {
    "Qt6::Core": {"QtCore"},
    "Qt6::DBus": {"QtDBus"},
    "Qt6::Gui": {"QtGui"},
    "Qt6::Network": {"QtNetwork"},
    "Qt6::Svg": {"QtSvg", "QtGui"},
    "Qt6::Test": {"QtTest"},
    "Qt6::Widgets": {"QtWidgets", "QtGui"},
    "QCoro6::Core": {"QCoro"},
    "QCoro6::Network": {"QCoro", "QtNetwork"},
    "OpenSSL::Crypto": {"openssl"},
    "PkgConfig::LIBSECRET": {"libsecret"},
    "PkgConfig::TASK_FRAME_DEPS": {"xcb", "atspi", "turbojpeg", "glib"},
}

# Header folders and files outside Qt -> library groups; other headers are the C/C++ and POSIX ones.
HEADER_PREFIXES = {
    "QCoro/": "QCoro",
    "openssl/": "openssl",
    "libsecret/": "libsecret",
    "xcb/": "xcb",
    "atspi/": "atspi",
    "turbojpeg.h": "turbojpeg",
    "glib": "glib",
    "gio/": "glib",
}
# Qt headers (lower case, as matched) -> the process group they bring in. `<QtCore>` includes them all.
PROCESS_HEADERS = {
    "qprocess": "processes",
    "qprocess.h": "processes",
    "qtcore": "processes",
    "qprocessenvironment": "process_environment",
}

# (layer, what it may use for now, why). `what` is a layer or a library group.
ALLOWED = [
]

# Folders that a build option may leave out (VELTRANO_BUILD_BENCH): their files are held against the
# target lists only when the build configured some target there.
OPTIONAL_FOLDERS = {"bench", "fuzz"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def app_layer(parts):
    """app/<subsystem>/<kind>/... -> <subsystem>_<kind>, or None."""
    if len(parts) >= 4 and parts[0] == "app" and parts[2] in APP_KINDS:
        return parts[1].replace("-", "_") + "_" + parts[2]
    return None


def layer_of(relative):
    """The layer of a file (POSIX path relative to the root); None for tests; raises for an
    unknown folder so that a new folder is placed in the layering before it builds."""
    parts = relative.split("/")
    derived = app_layer(parts)
    if derived:
        return derived
    folder = os.path.dirname(relative)
    while folder:
        if folder in FOLDERS:
            return FOLDERS[folder]
        folder = os.path.dirname(folder)
    raise KeyError(relative)


def kind_of(layer):
    for kind in APP_KINDS:
        if layer.endswith("_" + kind):
            return kind
    return layer


def own_core(views):
    """window_views -> window_core."""
    return views[: -len("views")] + "core"


def not_below(layer, used):
    """The end of the message for a use of a layer that is not below `layer`."""
    if kind_of(layer) == "views" and kind_of(used) == "core" and layer not in DEPENDS:
        return (f", which is not below it: a view uses its own subsystem's core ({own_core(layer)}) only"
                " and reads a controller through its source")
    return ", which is not below it"


def dependencies(layer, layers):
    """Every layer that `layer` may use, transitively."""
    def direct(name):
        kind = kind_of(name)
        result = set(DEPENDS.get(name, []))
        if kind == "types":
            result |= {"shared"} | {other for other in layers if kind_of(other) == "types"}
        elif kind == "core":
            result |= {"shared", "platform"} | {other for other in layers if kind_of(other) == "types"}
        elif kind == "views":
            result |= {"platform_gui", "ui", own_core(name)}
        result.discard(name)
        return result

    seen = set()
    pending = [layer]
    while pending:
        for below in direct(pending.pop()):
            if below not in seen:
                seen.add(below)
                pending.append(below)
    seen.discard(layer)
    return seen


def libraries_of(layer):
    """The library groups a layer may use: its own entry, else its kind's."""
    return LIBRARIES.get(layer, LIBRARIES.get(kind_of(layer), set()))


def qt_headers():
    """Qt header name in lower case (class headers, the lower-case files, the modules) -> module,
    from the installed Qt headers. Lower case because an include matches whatever its case."""
    root = os.environ.get("QT_INSTALL_HEADERS")
    if not root:
        try:
            root = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_HEADERS"], capture_output=True,
                                  text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            root = next(iter(sorted(glob.glob("/usr/include/*/qt6"))), "")
    if not root or not os.path.isdir(root):
        sys.exit("check-layering: no Qt 6 headers found (set QT_INSTALL_HEADERS)")
    modules = {}
    for module in sorted(os.listdir(root)):
        folder = os.path.join(root, module)
        if module.startswith("Qt") and os.path.isdir(folder):
            for name in os.listdir(folder):
                if name.lower().startswith("q"):
                    modules.setdefault(name.lower(), module)
            modules.setdefault(module.lower(), module)
    return modules


def library_groups(header, qt):
    """Library groups of an angle-bracket include, whatever its case; empty for the C/C++ and POSIX
    headers."""
    key = header.lower()
    module, _, rest = key.partition("/")
    if rest and module.startswith("qt") and module in qt:
        groups = {qt[module]}
        name = key.split("/")[-1]
    else:
        name = key
        groups = {qt[key]} if key in qt else set()
    if name in PROCESS_HEADERS:
        groups.add(PROCESS_HEADERS[name])
    for prefix, group in HEADER_PREFIXES.items():
        if key.startswith(prefix.lower()):
            groups.add(group)
    return groups


class Report:
    def __init__(self):
        self.errors = []
        self.allowed_used = set()
        self.reported = set()

    def violation(self, layer, what, message, by_include):
        """An exception covers links only while some file still includes what it allows, so that
        a link outlives no exception."""
        for index, (allowed_layer, allowed_what, reason) in enumerate(ALLOWED):
            if allowed_layer == layer and allowed_what == what:
                if index not in self.reported:
                    print(f"allowed for now: {layer} uses {what}: {reason}")
                    self.reported.add(index)
                if by_include:
                    self.allowed_used.add(index)
                return
        self.errors.append(message)


def code_files(root):
    """(relative path, layer) of every C++ file in a layer; tests and benchmarks have layer None."""
    result = []
    unknown = []
    for relative in source_files(root):
        if "/" not in relative:
            continue
        try:
            result.append((relative, layer_of(relative)))
        except KeyError:
            unknown.append(relative)
    return result, unknown


def resolve(root, relative, header):
    """The repository file a quoted include names, or None."""
    for base in (os.path.dirname(relative), ""):
        candidate = os.path.normpath(os.path.join(base, header)).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
        if os.path.isfile(os.path.join(root, candidate + ".in")):  # configured into the build tree
            return candidate
    return None


def check_includes(root, files, layers, qt, report):
    for relative, layer in files:
        if layer is None:
            continue
        allowed_layers = dependencies(layer, layers)
        allowed_libraries = libraries_of(layer)
        text = Path(root, relative).read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            where = f"{relative}:{line}"
            quote, header = match.groups()
            target = resolve(root, relative, header)
            if target is None and quote == '"':
                if not header.endswith(".moc") and not header.startswith("moc_"):
                    report.errors.append(f"{where}: \"{header}\" is no file of the repository")
                continue
            if target is not None:
                try:
                    used = layer_of(target)
                except KeyError:
                    report.errors.append(f"{where}: {target} lies in no layer")
                    continue
                if used is None:
                    report.errors.append(f"{where}: {layer} includes {target}, a test file")
                elif used != layer and used not in allowed_layers:
                    report.violation(layer, used, f"{where}: {layer} includes {target} of {used}{not_below(layer, used)}", True)
                continue
            for group in sorted(library_groups(header, qt) - allowed_libraries):
                report.violation(layer, group, f"{where}: {layer} includes <{header}> ({group}), which it may not use", True)


def read_targets(build):
    path = Path(build, "layering", "targets.tsv")
    if not path.is_file():
        sys.exit(f"check-layering: {path} is missing; configure the build first")
    targets = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        name, kind, folder, sources, libraries = line.split("\t")
        targets[name] = {
            "folder": folder,
            "sources": [s for s in sources.split(";") if s],
            "libraries": [l for l in libraries.split(";") if l],
        }
    return targets


def check_links(targets, layers, report):
    for name, target in sorted(targets.items()):
        try:
            layer = layer_of(target["folder"] + "/CMakeLists.txt")
        except KeyError:
            report.errors.append(f"target {name}: its folder {target['folder']} lies in no layer")
            continue
        if layer is None:
            continue
        allowed_layers = dependencies(layer, layers)
        allowed_libraries = libraries_of(layer)
        for library in target["libraries"]:
            library = re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", library)
            if library in targets:
                used = layer_of(targets[library]["folder"] + "/CMakeLists.txt")
                if used is None:
                    report.errors.append(f"target {name} ({layer}) links {library}, a test target")
                elif used != layer and used not in allowed_layers:
                    report.violation(layer, used, f"target {name} ({layer}) links {library} of {used}{not_below(layer, used)}",
                                     False)
            elif library in LINKED:
                for group in sorted(LINKED[library] - allowed_libraries):
                    report.violation(layer, group, f"target {name} ({layer}) links {library} ({group}), which it may not use", False)
            else:
                report.errors.append(f"target {name} links {library}, which is not in LINKED of check-layering.py")


def check_listed(files, targets, report):
    listed = {source for target in targets.values() for source in target["sources"]}
    configured = {target["folder"].split("/")[0] for target in targets.values()}
    for relative, layer in files:
        if relative in listed:
            continue
        top = relative.split("/")[0]
        if top in OPTIONAL_FOLDERS and top not in configured:
            continue  # switched off in this build
        # A test's headers may go unlisted; every library file and every test source is listed.
        if layer is None and relative.endswith(".h"):
            continue
        report.errors.append(f"{relative} is listed by no target: add it to its folder's CMakeLists.txt")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(Path(__file__).resolve().parent.parent), help="repository root")
    parser.add_argument("--build", help="configured build directory: also check links and source lists")
    arguments = parser.parse_args()

    root = arguments.root
    files, unknown = code_files(root)
    report = Report()
    for relative in unknown:
        report.errors.append(f"{relative} lies in no layer: add its folder to FOLDERS in check-layering.py")
    targets = read_targets(arguments.build) if arguments.build else {}
    layers = {layer for _, layer in files if layer} | set(DEPENDS)
    for target in targets.values():
        try:
            layer = layer_of(target["folder"] + "/CMakeLists.txt")
        except KeyError:
            continue
        if layer:
            layers.add(layer)

    check_includes(root, files, layers, qt_headers(), report)
    if arguments.build:
        check_links(targets, layers, report)
        check_listed(files, targets, report)
    for index, (layer, what, reason) in enumerate(ALLOWED):
        if index not in report.allowed_used:
            report.errors.append(f"the exception \"{layer} uses {what}\" matches no include any more: "
                                 "remove it from ALLOWED (and the link it allowed)")

    for error in report.errors:
        print(f"error: {error}")
    if report.errors:
        print(f"check-layering: {len(report.errors)} violation(s)")
        return 1
    print("check-layering: the layering holds" + ("" if arguments.build else " (includes only; --build checks links)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
