#!/usr/bin/env python3
"""Writes the licence texts of everything a packaged program was built from into one folder.

What went in is read from the build, not from a list: the link map of each program names the
static archives (and start-up objects) that members were taken from, and ninja's record of the
headers each object included names the header-only libraries compiled into it. Every such file
is traced to the Debian package it came from (the Windows library prefix says so in owners.txt,
cpp-httplib's folder holds its own copyright file, anything else is asked of dpkg), and that
package's Debian copyright file is copied as <package>.txt. A file no package owns stops the
packaging: nothing may go out whose licence is unknown.

Usage: licences.py OUT_DIR --build DIR --program NAME... [--prefix DIR] [--httplib DIR]
                   [--leave PACKAGE...]
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
from pathlib import Path

# Headers that declare an interface of the kernel or the X protocol and put no code of theirs
# into a program.
INTERFACE_HEADERS = {"linux-libc-dev", "x11proto-dev"}

ARCHIVE_MEMBER = re.compile(r"^(\S+\.a)\(")
LOADED_OBJECT = re.compile(r"^LOAD (\S+\.o(bj)?)$")


def linked_files(link_map: Path) -> set[str]:
    """Archives that gave members to the program, and objects loaded whole."""
    files = set()
    in_members = True
    for line in link_map.read_text(errors="replace").splitlines():
        if line.startswith("Archive member included") or line.startswith("Discarded input"):
            in_members = line.startswith("Archive member included")
            continue
        if in_members and (m := ARCHIVE_MEMBER.match(line)):
            files.add(m.group(1))
        elif m := LOADED_OBJECT.match(line):
            files.add(m.group(1))
    return files


def included_headers(build: Path) -> set[str]:
    """Every header an object of this build included (ninja keeps gcc's dependency lists)."""
    output = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], check=True,
                            capture_output=True, text=True).stdout
    return {line.strip() for line in output.splitlines() if line.startswith("    ")}


class Owners:
    def __init__(self, source_root: Path, build: Path, prefix: Path | None, httplib: Path | None):
        self.source_root = source_root
        self.build = build
        self.prefix = prefix
        self.httplib = httplib
        self.prefix_owners = {}
        if prefix and (prefix / "owners.txt").exists():
            for line in (prefix / "owners.txt").read_text().splitlines():
                path, package = line.split("\t")
                self.prefix_owners[path] = package
        self.dpkg_owners = {}

    def ask_dpkg(self, paths: set[Path]) -> None:
        """Looks up the system files among `paths` in one call (one call per file takes long)."""
        names = sorted({n for p in paths if self.local_owner(p) is None
                        for n in (str(p), os.path.realpath(p))})
        if not names:
            return
        output = subprocess.run(["dpkg-query", "-S", *names], capture_output=True, text=True).stdout
        for line in output.splitlines():
            if line.startswith("diversion ") or ": /" not in line:
                continue
            packages, path = line.split(": /", 1)
            self.dpkg_owners["/" + path] = packages.split(",")[0].split(":")[0].strip()

    def local_owner(self, path: Path) -> str | None:
        """The owner of a file of this build, the library prefix or httplib's folder."""
        # A folder reached through a link is judged by where it really lies.
        path = Path(os.path.realpath(path))
        if self.httplib and path.is_relative_to(self.httplib):
            return "cpp-httplib"
        if self.prefix and path.is_relative_to(self.prefix):
            package = self.prefix_owners.get(str(path.relative_to(self.prefix)))
            if package is None:
                sys.exit(f"licences: {path} is in the library prefix, but no package owns it")
            return package
        # The project's sources and what this build made of them; anything else below build/
        # (another build's files, a download) is no one's until it is named here.
        if path.is_relative_to(self.build) or (path.is_relative_to(self.source_root) and
                                               not path.is_relative_to(self.source_root / "build")):
            return ""
        return None

    def owner(self, path: Path) -> str:
        """The package a file came from ("" for the project's own files)."""
        if (package := self.local_owner(path)) is not None:
            return package
        for name in (str(path), os.path.realpath(path)):
            if name in self.dpkg_owners:
                return self.dpkg_owners[name]
        sys.exit(f"licences: no package owns {path}; its licence is unknown")

    def copyright(self, package: str) -> tuple[str, Path]:
        """The name to ship the package's licence under, and its Debian copyright file."""
        if package == "cpp-httplib":
            return package, self.httplib / "copyright"
        if self.prefix and (self.prefix / "share/doc" / package / "copyright").exists():
            return package, self.prefix / "share/doc" / package / "copyright"
        # Packages built from one source often share one documentation folder.
        doc = Path(os.path.realpath(f"/usr/share/doc/{package}"))
        return doc.name, doc / "copyright"


def ships_libraries(package: str, owners: Owners) -> bool:
    """Whether a package has a library to link (else it is headers only)."""
    library = re.compile(r"\.(a|so)(\.[0-9.]+)?$")
    if any(library.search(p) for p, o in owners.prefix_owners.items() if o == package):
        return True
    listed = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    return listed.returncode == 0 and any(library.search(f) for f in listed.stdout.split())


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("out", type=Path)
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--program", nargs="+", required=True)
    parser.add_argument("--prefix", type=Path)
    parser.add_argument("--httplib", type=Path)
    parser.add_argument("--leave", nargs="*", default=[],
                        help="packages whose licences come with the system")
    args = parser.parse_args()

    build = args.build.resolve()
    cache = (build / "CMakeCache.txt").read_text()
    source_root = Path(re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.M).group(1))
    owners = Owners(source_root.resolve(), build, args.prefix and args.prefix.resolve(),
                    args.httplib and args.httplib.resolve())

    linked = {Path(os.path.normpath(build / file))
              for program in args.program
              for file in linked_files(build / "scanner" / f"{program}.map")}
    headers = {Path(os.path.normpath(build / header)) for header in included_headers(build)}
    owners.ask_dpkg(linked | headers)
    packages = {owners.owner(path) for path in linked}
    for package in {owners.owner(path) for path in headers}:
        if package not in INTERFACE_HEADERS and not ships_libraries(package, owners):
            packages.add(package)
    packages -= {""} | set(args.leave)

    args.out.mkdir(parents=True, exist_ok=True)
    written = {}
    for package in sorted(packages):
        name, copyright = owners.copyright(package)
        text = copyright.read_bytes()
        digest = hashlib.sha256(text).hexdigest()
        if digest in written:
            print(f"{package}: same text as {written[digest]}.txt")
            continue
        written[digest] = name
        (args.out / f"{name}.txt").write_bytes(text)
        print(f"{package}: {name}.txt")


if __name__ == "__main__":
    main()
