"""The C++ sources of the repository, as the checks under scripts/ read them."""

import os

SOURCE_SUFFIXES = (".cpp", ".h")
SKIPPED_FOLDERS = {".git", "tests/data"}


def source_files(root):
    """Every C++ source below `root`, relative and in name order; build trees and hidden folders are
    left out."""
    for folder, subfolders, files in os.walk(root):
        relative_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        subfolders[:] = sorted(name for name in subfolders
                               if (f"{relative_folder}/{name}" if relative_folder != "." else name)
                               not in SKIPPED_FOLDERS and not name.startswith(("build", ".")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
