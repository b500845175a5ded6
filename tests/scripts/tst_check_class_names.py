#!/usr/bin/env python3
"""scripts/check-class-names.py against small source trees: each refused row adds one clash to a clean tree."""

import contextlib
import importlib.util
import io
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check-class-names.py"
module_spec = importlib.util.spec_from_file_location("check_class_names", SCRIPT)
checker = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(checker)

# Names that occur twice without a clash: file-local classes, declarations, other namespaces.
CLEAN = {
    "platform/Workspace.h": """
#pragma once
namespace veltrano {
class RunningApplication;
// Opening applications.
class Workspace {
public:
    virtual ~Workspace() = default;
    struct Options { bool activates = false; };
};
} // namespace veltrano
""",
    "app/window/views/WorkspaceView.h": """
#pragma once
#include <QWidget>
namespace veltrano {
class Workspace; // "class Workspace {" in a string is no definition
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    struct Options { int width = 0; };
    void render()
    {
        struct Local { int x; };
    }
};
} // namespace veltrano
""",
    "app/window/views/WorkspaceView.cpp": """
#include "WorkspaceView.h"
namespace veltrano {
namespace {
class Helper : public QObject {};
} // namespace
enum class Kind { a, b };
template <class T, class U = Helper> struct Pair;
void WorkspaceView::render()
{
    class Helper {};
    const auto call = [] { struct Helper {}; };
}
} // namespace veltrano
""",
    "app/window/views/SettingsPage.cpp": """
namespace veltrano {
namespace {
class Helper {};
enum class Kind { c };
} // namespace
struct stat info;
} // namespace veltrano
""",
    "tests/platform/tst_workspace.cpp": """
#include "platform/Workspace.h"
using namespace veltrano;
namespace {
class Workspace final : public veltrano::Workspace {};
} // namespace
class WorkspaceTest : public QObject {};
""",
    "tests/app/window/tst_window_workspace.cpp": """
class WorkspaceTest : public QObject {};
""",
}


class CheckClassNames(unittest.TestCase):
    def run_checker(self, files):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                Path(root, name).parent.mkdir(parents=True, exist_ok=True)
                Path(root, name).write_text(text)
            sys.argv = ["check-class-names.py", "--root", root]
            output = io.StringIO()
            with contextlib.redirect_stdout(output):
                status = checker.main()
            return status, output.getvalue()

    def test_clean_tree_passes(self):
        status, output = self.run_checker(CLEAN)
        self.assertEqual(status, 0, output)

    def test_clashes_refused(self):
        rows = {
            "an interface and a widget of one name": (
                "app/window/views/Workspace.h",
                "namespace veltrano {\nclass Workspace : public QWidget {\n    Q_OBJECT\n};\n}\n",
                "veltrano::Workspace is defined in 2 files: app/window/views/Workspace.h:2, platform/Workspace.h:6"),
            "a source file's class outside its unnamed namespace": (
                "app/window/views/AgentsPage.cpp",
                "namespace veltrano {\nnamespace {\nclass Other {};\n}\nclass Workspace final : public Base<A, B> {};\n}\n",
                "veltrano::Workspace is defined in 2 files: app/window/views/AgentsPage.cpp:5, platform/Workspace.h:6"),
            "a struct of a class's name, with an export macro": (
                "shared/Workspace.h",
                "namespace veltrano {\nstruct VELTRANO_EXPORT Workspace {\n    int x;\n};\n}\n",
                "veltrano::Workspace is defined in 2 files: platform/Workspace.h:6, shared/Workspace.h:2"),
            "a nested namespace written either way": (
                "ui/Icons.h",
                "namespace veltrano::ui {\nclass Tile {};\n}\n",
                "veltrano::ui::Tile is defined in 2 files: ui/Icons.h:2, ui/Tile.h:4"),
            "a nested class defined out of its class": (
                "app/window/views/Other.cpp",
                "namespace veltrano {\nstruct WorkspaceView::Options {};\n}\n",
                "veltrano::WorkspaceView::Options is defined in 2 files: app/window/views/Other.cpp:2, "
                "app/window/views/WorkspaceView.h:9"),
        }
        extra = {"ui/Tile.h": "namespace veltrano {\nnamespace ui {\n// a tile\nclass Tile {};\n}\n}\n"}
        for name, (path, text, expected) in rows.items():
            with self.subTest(name):
                status, output = self.run_checker({**CLEAN, **(extra if path == "ui/Icons.h" else {}), path: text})
                self.assertEqual(status, 1, output)
                self.assertIn(expected, output)
                self.assertEqual(output.count("error:"), 1, output)

    def test_noise_is_no_definition(self):
        # Comments, strings, raw strings and preprocessor lines may spell a definition.
        text = ('namespace veltrano {\n/* class Workspace {}; */\nconst char *a = "class Workspace {};";\n'
                'const char *b = R"x(class Workspace {};)x";\n#define DEFINE class Workspace {};\n}\n')
        status, output = self.run_checker({**CLEAN, "shared/Noise.cpp": text})
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    unittest.main()
