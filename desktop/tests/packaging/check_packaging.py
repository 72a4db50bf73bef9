#!/usr/bin/env python3
"""Checks what Quillbeam installs and what its Debian package holds.

  check_packaging.py install ...   `cmake --install` into a temporary prefix, then checks the layout,
                                   the files' contents, and validates the desktop file and metainfo
  check_packaging.py deb ...       builds the .deb with cpack into a temporary directory, then checks
                                   its control fields, its file list and the modes of its entries

Both compare against the layout below; anything installed beyond it (a test program, a library,
a header) fails the check."""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

EXECUTABLE = "bin/quillbeam"
DESKTOP_FILE = "share/applications/quillbeam.desktop"
METAINFO = "share/metainfo/quillbeam.metainfo.xml"
ICON_NAME = "quillbeam"
# The component id is the desktop file's name, not a reverse domain name: the project has no
# domain of its own to build one from.
APPSTREAM_OVERRIDES = ["--override=cid-desktopapp-is-not-rdns=info"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        sys.exit(f"failed ({result.returncode}): {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


def icon_sources(source_dir):
    """{relative install path: source file} for every size drawn under desktop/icons/hicolor."""
    root = os.path.join(source_dir, "desktop", "icons", "hicolor")
    icons = {}
    for size in sorted(os.listdir(root)):
        source = os.path.join(root, size, f"{ICON_NAME}.png")
        if os.path.isfile(source):
            icons[f"share/icons/hicolor/{size}/apps/{ICON_NAME}.png"] = source
    return icons


def expected_layout(source_dir):
    """{relative path: source file or None (built)} of everything that is installed."""
    data = os.path.join(source_dir, "desktop", "packaging")
    layout = {
        EXECUTABLE: None,
        DESKTOP_FILE: os.path.join(data, "quillbeam.desktop"),
        METAINFO: os.path.join(data, "quillbeam.metainfo.xml"),
    }
    layout.update(icon_sources(source_dir))
    return layout


def files_under(root):
    found = set()
    for directory, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def png_size(path):
    with open(path, "rb") as file:
        head = file.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    section = None
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


def check_layout(prefix, source_dir):
    layout = expected_layout(source_dir)
    check(any(path.startswith("share/icons/hicolor/48x48/") for path in layout),
          "no 48x48 icon: the hicolor theme's required size is missing")
    installed = files_under(prefix)
    for path in sorted(set(layout) - installed):
        check(False, f"not installed: {path}")
    for path in sorted(installed - set(layout)):
        check(False, f"installed but not part of the layout: {path}")

    for path, source in layout.items():
        target = os.path.join(prefix, path)
        if not os.path.isfile(target):
            continue
        if source is not None:
            with open(source, "rb") as a, open(target, "rb") as b:
                check(a.read() == b.read(), f"{path} differs from {source}")
            check(not os.access(target, os.X_OK), f"{path} is executable")

    binary = os.path.join(prefix, EXECUTABLE)
    if check(os.path.isfile(binary), f"{EXECUTABLE} missing"):
        check(os.access(binary, os.X_OK), f"{EXECUTABLE} is not executable")
        with open(binary, "rb") as file:
            check(file.read(4) == b"\x7fELF", f"{EXECUTABLE} is not an ELF executable")

    for path in layout:
        match = re.fullmatch(r"share/icons/hicolor/(\d+)x(\d+)/apps/.*\.png", path)
        if match and os.path.isfile(os.path.join(prefix, path)):
            want = (int(match.group(1)), int(match.group(2)))
            got = png_size(os.path.join(prefix, path))
            check(got == want, f"{path}: a {got} image in the {want[0]}x{want[1]} directory")


def check_desktop_file(prefix, tools):
    path = os.path.join(prefix, DESKTOP_FILE)
    result = subprocess.run([tools.desktop_file_validate, path], capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate {DESKTOP_FILE}:\n{result.stdout}{result.stderr}")
    entry = desktop_entry(path)
    check(entry.get("Type") == "Application", "desktop file: Type is not Application")
    exec_program = entry.get("Exec", "").split(" ")[0]
    check(exec_program == os.path.basename(EXECUTABLE),
          f"desktop file: Exec runs {exec_program!r}, not the installed {os.path.basename(EXECUTABLE)!r}")
    check(entry.get("Icon") == ICON_NAME, f"desktop file: Icon is {entry.get('Icon')!r}, not {ICON_NAME!r}")
    check(entry.get("Terminal") == "false", "desktop file: the shell would start in a terminal")


def check_metainfo(prefix, tools, version):
    path = os.path.join(prefix, METAINFO)
    for command in ([tools.appstreamcli, "validate", "--no-net", *APPSTREAM_OVERRIDES, path],
                    [tools.appstreamcli, "validate-tree", "--no-net", *APPSTREAM_OVERRIDES, prefix]):
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, f"{' '.join(command[:2])} failed:\n{result.stdout}{result.stderr}")

    component = ElementTree.parse(path).getroot()
    desktop_id = os.path.basename(DESKTOP_FILE)
    check(component.findtext("id") == os.path.splitext(desktop_id)[0],
          f"metainfo: id {component.findtext('id')!r} does not name the desktop file {desktop_id!r}")
    launchables = [node.text for node in component.findall("launchable[@type='desktop-id']")]
    check(launchables == [desktop_id], f"metainfo: launchable {launchables}, not [{desktop_id!r}]")
    binaries = [node.text for node in component.findall("provides/binary")]
    check(binaries == [os.path.basename(EXECUTABLE)], f"metainfo: provides {binaries}")
    releases = [node.get("version") for node in component.findall("releases/release")]
    check(releases[:1] == [version],
          f"metainfo: newest release is {releases[:1]}, the project's version is {version}")


def command_install(args):
    with tempfile.TemporaryDirectory(prefix="quillbeam-install-") as prefix:
        config = ["--config", args.config] if args.config else []
        run([args.cmake, "--install", args.build_dir, "--prefix", prefix, *config])
        check_layout(prefix, args.source_dir)
        check_desktop_file(prefix, args)
        check_metainfo(prefix, args, args.version)


def deb_entries(deb):
    """{path without the leading "./": (mode text, owner, size)} of the package's data."""
    entries = {}
    for line in run(["dpkg-deb", "--contents", deb]).splitlines():
        mode, owner, size, _, _, path = line.split(None, 5)
        path = path.split(" -> ")[0]
        entries[path[2:].rstrip("/")] = (mode, owner, int(size))
    return entries


def command_deb(args):
    arch = run(["dpkg", "--print-architecture"]).strip()
    with tempfile.TemporaryDirectory(prefix="quillbeam-deb-") as out:
        run([args.cpack, "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
             "-G", "DEB", *(["-C", args.config] if args.config else []), "-B", out])
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        expected_name = f"quillbeam_{args.version}_{arch}.deb"
        if not check(debs == [expected_name], f"packages written: {debs}, expected [{expected_name}]"):
            return
        deb = os.path.join(out, expected_name)

        fields = {name: run(["dpkg-deb", "--field", deb, name]).strip()
                  for name in ("Package", "Version", "Architecture", "Maintainer", "Section",
                               "Depends", "Description")}
        check(fields["Package"] == "quillbeam", f"Package: {fields['Package']}")
        check(fields["Version"] == args.version, f"Version: {fields['Version']}")
        check(fields["Architecture"] == arch, f"Architecture: {fields['Architecture']}")
        check(re.fullmatch(r"[^<>]+ <[^<>@\s]+@[^<>@\s]+>", fields["Maintainer"]) is not None,
              f"Maintainer is not a name and an address: {fields['Maintainer']!r}")
        check(fields["Section"] != "", "no Section")
        depends = {item.split("(")[0].strip() for item in fields["Depends"].split(",")}
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libre2-9", "libbrotli1"):
            check(library in depends, f"Depends lacks {library}, the shared libraries were not looked up: "
                                      f"{fields['Depends']!r}")
        summary, _, long_text = fields["Description"].partition("\n")
        long_lines = [line.strip() for line in long_text.splitlines()]
        check(summary != "" and long_lines, f"Description needs a summary and a text: {fields['Description']!r}")
        check(summary.strip().lower() not in " ".join(long_lines).lower(),
              "the long description repeats the summary")

        entries = deb_entries(deb)
        files = {path[len("usr/"):] for path, (mode, _, _) in entries.items()
                 if not mode.startswith("d") and path.startswith("usr/")}
        others = {path for path, (mode, _, _) in entries.items()
                  if not mode.startswith("d") and not path.startswith("usr/")}
        layout = set(expected_layout(args.source_dir))
        for path in sorted(layout - files):
            check(False, f"not in the package: /usr/{path}")
        for path in sorted((files - layout) | others):
            check(False, f"in the package but not part of the layout: {path}")
        for path, (mode, owner, _) in entries.items():
            check(owner == "root/root", f"{path} is owned by {owner}")
            if mode.startswith("d") or path == f"usr/{EXECUTABLE}":
                check(mode[1:] == "rwxr-xr-x", f"{path} has mode {mode}")
            else:
                check(mode[1:] == "rw-r--r--", f"{path} has mode {mode}")

        unpacked = os.path.join(out, "root")
        run(["dpkg-deb", "--extract", deb, unpacked])
        sections = run(["readelf", "--section-headers", "--wide", os.path.join(unpacked, "usr", EXECUTABLE)])
        check(".debug_info" not in sections, "the packaged executable is not stripped")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["install", "deb"])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--config", default="")
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--desktop-file-validate", default="desktop-file-validate")
    parser.add_argument("--appstreamcli", default="appstreamcli")
    args = parser.parse_args()
    {"install": command_install, "deb": command_deb}[args.mode](args)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print(f"{args.mode}: layout and metadata as expected")


if __name__ == "__main__":
    main()
