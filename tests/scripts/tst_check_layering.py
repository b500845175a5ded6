#!/usr/bin/env python3
"""scripts/check-layering.py against small source trees: each row adds one fault to a clean tree."""

import contextlib
import importlib.util
import io
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check-layering.py"
module_spec = importlib.util.spec_from_file_location("check_layering", SCRIPT)
checker = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(checker)

CLEAN = {
    "platform/Clock.h": "#include <QObject>\n#include <QCoro/QCoroTask>\n",
    "platform/Clock.cpp": '#include "Clock.h"\n#include <openssl/evp.h>\n#include <QProcess>\n#include <chrono>\n',
    "shared/AppData.h": '#include "platform/Clock.h"\n',
    "shared/AppData.cpp": '#include "AppData.h"\n#include "BuildSettings.h"\n',
    "shared/BuildSettings.h.in": "",
    "app/window/types/MacProject.h": '#include "shared/AppData.h"\n#include "app/shell/types/Agent.h"\n',
    "app/shell/types/Agent.h": "#include <QString>\n",
    "app/updates/core/Updater.h": '#include "app/window/types/MacProject.h"\n#include <QNetworkReply>\n',
    "app/host/HostController.h": '#include "app/updates/core/Updater.h"\n#include <QProcessEnvironment>\n',
    "app/account/core/MacAccountController.h": '#include "app/host/HostController.h"\n',
    "app/window/core/AgentsPageSource.h": '#include "app/window/types/MacProject.h"\n#include <QObject>\n',
    "app/window/core/ProjectsPageModel.cpp": '#include "AgentsPageSource.h"\n#include <QtCore/QTimer>\n',
    "app/window/views/AgentsPage.cpp": '#include "app/window/core/AgentsPageSource.h"\n#include <QWidget>\n',
    "app/updates/views/UpdatePanel.cpp": '#include "app/updates/core/Updater.h"\n#include <QWidget>\n',
    "app/window/root/MainWindowView.cpp": '#include "app/window/core/AgentsPageSource.h"\n#include <QWidget>\n',
    "app/shell/views/Tray.cpp": '#include "app/host/HostController.h"\n#include <QMenu>\n',
    "launcher/main.cpp": '#include "platform/Clock.h"\n',
    "tests/platform/tst_clock.cpp": '#include "app/host/HostController.h"\n#include "tst_clock.moc"\n',
    "tests/platform/Helper.h": "",
}
TARGETS = [
    ("platform", "platform", ["platform/Clock.h", "platform/Clock.cpp"], ["Qt6::Core", "QCoro6::Core", "$<LINK_ONLY:OpenSSL::Crypto>"]),
    ("shared", "shared", ["shared/AppData.h", "shared/AppData.cpp"], ["platform"]),
    ("window_types", "app/window/types", ["app/window/types/MacProject.h"], ["shared", "shell_types"]),
    ("shell_types", "app/shell/types", ["app/shell/types/Agent.h"], ["shared"]),
    ("updates_core", "app/updates/core", ["app/updates/core/Updater.h"], ["window_types", "Qt6::Network"]),
    ("host_core", "app/host", ["app/host/HostController.h"], ["updates_core"]),
    ("account_core", "app/account/core", ["app/account/core/MacAccountController.h"], ["host_core"]),
    ("window_core", "app/window/core", ["app/window/core/AgentsPageSource.h", "app/window/core/ProjectsPageModel.cpp"],
     ["window_types"]),
    ("window_views", "app/window/views", ["app/window/views/AgentsPage.cpp"], ["window_core", "Qt6::Widgets"]),
    ("updates_views", "app/updates/views", ["app/updates/views/UpdatePanel.cpp"], ["updates_core", "Qt6::Widgets"]),
    ("window_root", "app/window/root", ["app/window/root/MainWindowView.cpp"], ["window_views", "updates_views"]),
    ("shell_views", "app/shell/views", ["app/shell/views/Tray.cpp"], ["host_core", "Qt6::Widgets"]),
    ("VeltranoLauncher", "launcher", ["launcher/main.cpp"], ["platform"]),
    ("tst_clock", "tests/platform", ["tests/platform/tst_clock.cpp"], ["host_core", "Qt6::Test"]),
]


class CheckLayering(unittest.TestCase):
    def run_checker(self, files, targets, allowed=()):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                Path(root, name).parent.mkdir(parents=True, exist_ok=True)
                Path(root, name).write_text(text)
            graph = Path(root, "build", "layering", "targets.tsv")
            graph.parent.mkdir(parents=True)
            graph.write_text("".join(f"{name}\tSTATIC_LIBRARY\t{folder}\t{';'.join(sources)}\t{';'.join(libraries)}\n"
                                     for name, folder, sources, libraries in targets))
            checker.ALLOWED = list(allowed)
            sys.argv = ["check-layering.py", "--root", root, "--build", str(graph.parent.parent)]
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                status = checker.main()
            return status, output.getvalue()

    def test_clean_tree_passes(self):
        status, output = self.run_checker(CLEAN, TARGETS)
        self.assertEqual(status, 0, output)

    def test_faults(self):
        def with_file(name, text):
            return {**CLEAN, name: CLEAN.get(name, "") + text}, TARGETS

        def with_link(target, library):
            return CLEAN, [(n, f, s, l + [library] if n == target else l) for n, f, s, l in TARGETS]

        rows = {
            "header-only use upward": (
                with_file("shared/AppData.h", '#include "app/host/HostController.h"\n'),
                "shared/AppData.h:2: shared includes app/host/HostController.h of host_core, which is not below it"),
            "core above a core it is not listed over": (
                with_file("app/updates/core/Updater.h", '#include "app/host/HostController.h"\n'),
                "updates_core includes app/host/HostController.h of host_core"),
            "a page includes the host controller": (
                with_file("app/window/views/AgentsPage.cpp", '#include "app/host/HostController.h"\n'),
                "app/window/views/AgentsPage.cpp:3: window_views includes app/host/HostController.h of host_core, "
                "which is not below it: a view uses its own subsystem's core (window_core) only"),
            "a page includes the account controller": (
                with_file("app/window/views/AgentsPage.cpp", '#include "app/account/core/MacAccountController.h"\n'),
                "window_views includes app/account/core/MacAccountController.h of account_core, which is not below it"),
            "a page includes the update controller": (
                with_file("app/window/views/AgentsPage.cpp", '#include "app/updates/core/Updater.h"\n'),
                "window_views includes app/updates/core/Updater.h of updates_core, which is not below it"),
            "a panel includes another subsystem's core": (
                with_file("app/updates/views/UpdatePanel.cpp", '#include "app/window/core/AgentsPageSource.h"\n'),
                "updates_views includes app/window/core/AgentsPageSource.h of window_core, which is not below it"),
            "a page links a controller": (
                with_link("window_views", "host_core"),
                "target window_views (window_views) links host_core of host_core, which is not below it: "
                "a view uses its own subsystem's core (window_core) only"),
            "the window's root includes the host controller": (
                with_file("app/window/root/MainWindowView.cpp", '#include "app/host/HostController.h"\n'),
                "window_root includes app/host/HostController.h of host_core, which is not below it"),
            "companion above platform": (
                with_file("launcher/main.cpp", '#include "shared/AppData.h"\n'),
                "launcher includes shared/AppData.h of shared"),
            "records start a process": (
                with_file("app/window/types/MacProject.h", "#include <QProcess>\n"),
                "window_types includes <QProcess> (processes), which it may not use"),
            "records start a process by the lower-case file": (
                with_file("app/window/types/MacProject.h", "#include <qprocess.h>\n"),
                "window_types includes <qprocess.h> (processes), which it may not use"),
            "a page model starts a process": (
                with_file("app/window/core/ProjectsPageModel.cpp", "#include <QProcess>\n"),
                "app/window/core/ProjectsPageModel.cpp:3: window_core includes <QProcess> (processes), "
                "which it may not use"),
            "a page starts a process by the module's file": (
                with_file("app/window/views/AgentsPage.cpp", "#include <QtCore/qprocess.h>\n"),
                "app/window/views/AgentsPage.cpp:3: window_views includes <QtCore/qprocess.h> (processes), "
                "which it may not use"),
            "a controller starts a process": (
                with_file("app/host/HostController.h", "#include <QTCORE/QPROCESS>\n"),
                "host_core includes <QTCORE/QPROCESS> (processes), which it may not use"),
            "a core includes the whole module": (
                with_file("app/updates/core/Updater.h", "#include <QtCore>\n"),
                "updates_core includes <QtCore> (processes), which it may not use"),
            "a page model builds a child's environment": (
                with_file("app/window/core/ProjectsPageModel.cpp", "#include <QProcessEnvironment>\n"),
                "window_core includes <QProcessEnvironment> (process_environment), which it may not use"),
            "records use coroutines": (
                with_file("app/shell/types/Agent.h", "#include <QCoro/QCoroTask>\n"),
                "shell_types includes <QCoro/QCoroTask> (QCoro)"),
            "core uses widgets": (
                with_file("app/host/HostController.h", "#include <QtWidgets/QWidget>\n"),
                "host_core includes <QtWidgets/QWidget> (QtWidgets)"),
            "a library reaches a test file": (
                with_file("platform/Clock.cpp", '#include "tests/platform/Helper.h"\n'),
                "platform includes tests/platform/Helper.h, a test file"),
            "include of a missing file": (
                with_file("platform/Clock.cpp", '#include "Clokc.h"\n'),
                '"Clokc.h" is no file of the repository'),
            "folder in no layer": (
                with_file("widgets/Button.cpp", ""),
                "widgets/Button.cpp lies in no layer"),
            "link upward": (
                with_link("shared", "host_core"),
                "target shared (shared) links host_core of host_core, which is not below it"),
            "records link coroutines": (
                with_link("window_types", "QCoro6::Core"),
                "target window_types (window_types) links QCoro6::Core (QCoro), which it may not use"),
            "unknown library": (
                with_link("platform", "PkgConfig::SOMETHING"),
                "target platform links PkgConfig::SOMETHING, which is not in LINKED"),
            "source in no list": (
                with_file("platform/Forgotten.cpp", ""),
                "platform/Forgotten.cpp is listed by no target"),
        }
        for name, ((files, targets), expected) in rows.items():
            with self.subTest(name):
                status, output = self.run_checker(files, targets)
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)

    def test_optional_folder_left_out(self):
        files = {**CLEAN, "bench/bench_clock.cpp": '#include "platform/Clock.h"\n'}
        status, output = self.run_checker(files, TARGETS)
        self.assertEqual(status, 0, output)
        with_bench = TARGETS + [("veltrano_bench", "bench", [], ["platform"])]
        status, output = self.run_checker(files, with_bench)
        self.assertEqual(status, 1, output)
        self.assertIn("bench/bench_clock.cpp is listed by no target", output)

    def test_exception_allows_and_goes_stale(self):
        files = {**CLEAN, "app/window/types/MacProject.h": CLEAN["app/window/types/MacProject.h"] + "#include <QProcess>\n"}
        allowed = [("window_types", "processes", "moves into a core")]
        status, output = self.run_checker(files, TARGETS, allowed)
        self.assertEqual(status, 0, output)
        self.assertIn("allowed for now: window_types uses processes: moves into a core", output)

        status, output = self.run_checker(CLEAN, TARGETS, allowed)
        self.assertEqual(status, 1, output)
        self.assertIn('the exception "window_types uses processes" matches no include any more', output)

    def test_link_alone_keeps_no_exception(self):
        links = [(n, f, s, l + ["QCoro6::Core"] if n == "window_types" else l) for n, f, s, l in TARGETS]
        allowed = [("window_types", "QCoro", "moves into a core")]
        files = {**CLEAN, "app/window/types/MacProject.h": CLEAN["app/window/types/MacProject.h"] + "#include <QCoro/QCoroTask>\n"}
        status, output = self.run_checker(files, links, allowed)
        self.assertEqual(status, 0, output)

        status, output = self.run_checker(CLEAN, links, allowed)
        self.assertEqual(status, 1, output)
        self.assertIn('the exception "window_types uses QCoro" matches no include any more', output)


if __name__ == "__main__":
    unittest.main()
