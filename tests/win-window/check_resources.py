#!/usr/bin/python3
"""Checks what marlowix.exe declares to Windows, read from Linux with pefile.

Usage: check_resources.py path/to/marlowix.exe VERSION   (VERSION as MAJOR.MINOR.PATCH)
Prints one line per failed check and exits 1 if any failed, 0 if all passed.
"""

import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24

ICON_GROUP_ID = 32512
ICON_SIZES = [16, 24, 32, 48, 64, 256]



def version_strings(version):
    return {
        "CompanyName": "marlowix",
        "FileDescription": "Marlowix",
        "FileVersion": version,
        "ProductName": "Marlowix",
        "ProductVersion": version,
    }


def fixed_version(version):
    """The fixed block holds MAJOR.MINOR.PATCH.0 as two 32-bit halves."""
    major, minor, patch = (int(p) for p in version.split("."))
    ms, ls = major << 16 | minor, patch << 16
    return {"FileVersionMS": ms, "FileVersionLS": ls, "ProductVersionMS": ms,
            "ProductVersionLS": ls, **FIXED_FLAGS}


FIXED_FLAGS = {
    "FileFlagsMask": 0x3F,
    "FileFlags": 0,
    "FileOS": 0x40004,  # Windows NT, 32-bit interface
    "FileType": 0x1,  # application
    "FileSubtype": 0,
}

ASM_NS = "urn:schemas-microsoft-com:asm.v1"
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}

# DLLs that every Windows installation has. Anything else (the MinGW runtime's
# libstdc++/libgcc/libwinpthread, a web-view loader) would have to be shipped beside the exe.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "ws2_32.dll", "mswsock.dll", "comctl32.dll", "comdlg32.dll", "dwmapi.dll",
    "uxtheme.dll", "shlwapi.dll", "shcore.dll", "msvcrt.dll", "ucrtbase.dll", "ntdll.dll",
    "version.dll", "winmm.dll", "imm32.dll", "userenv.dll", "bcrypt.dll", "crypt32.dll",
    "secur32.dll", "rpcrt4.dll", "iphlpapi.dll", "psapi.dll", "dbghelp.dll", "winhttp.dll",
    "wininet.dll", "urlmon.dll", "msimg32.dll", "gdiplus.dll", "d2d1.dll", "dwrite.dll",
}
SYSTEM_DLL_PREFIXES = ("api-ms-win-", "ext-ms-win-")


class Checker:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


def resource_entries(pe, type_id):
    """{resource id or name: [data bytes per language]} for one resource type."""
    found = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return found
    for type_entry in root.entries:
        if type_entry.id != type_id:
            continue
        for name_entry in type_entry.directory.entries:
            key = name_entry.id if name_entry.name is None else str(name_entry.name)
            for lang_entry in name_entry.directory.entries:
                data = lang_entry.data.struct
                found.setdefault(key, []).append(pe.get_data(data.OffsetToData, data.Size))
    return found


def check_version(pe, version, c):
    c.expect(len(resource_entries(pe, RT_VERSION)) == 1, "expected one version resource")
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not c.expect(bool(fixed), "no fixed version info"):
        return
    for field, want in fixed_version(version).items():
        got = getattr(fixed[0], field)
        c.expect(got == want, f"{field} is {got:#x}, expected {want:#x}")

    tables, translations = [], []
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            key = entry.Key.decode() if isinstance(entry.Key, bytes) else entry.Key
            if key == "StringFileInfo":
                tables.extend(entry.StringTable)
            elif key == "VarFileInfo":
                for var in entry.Var:
                    translations.extend(var.entry.items())
    if c.expect(len(tables) == 1, f"expected one string table, found {len(tables)}"):
        table = tables[0]
        lang = table.LangID.decode() if isinstance(table.LangID, bytes) else table.LangID
        c.expect(lang.lower() == "000004b0", f"string table {lang!r}, expected '000004b0'")
        strings = {k.decode(): v.decode() for k, v in table.entries.items()}
        want = version_strings(version)
        c.expect(strings == want, f"version strings {strings}, expected {want}")
    decoded = [(k.decode() if isinstance(k, bytes) else k, v) for k, v in translations]
    c.expect(decoded == [("Translation", "0x0000 0x04b0")],
             f"translation {decoded}, expected 0x0000/0x04B0")


def image_header(data):
    """(width, height, bits per pixel) of one icon image, stored as PNG or as a DIB."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour_type, 0)
        return width, height, depth * channels
    size, width, height, _planes, bits = struct.unpack("<IiiHH", data[:16])
    if size < 40:
        return None
    return width, height // 2, bits  # a DIB icon's height counts the AND mask too


def check_icons(pe, c):
    groups = resource_entries(pe, RT_GROUP_ICON)
    c.expect(list(groups) == [ICON_GROUP_ID],
             f"icon groups {list(groups)}, expected only {ICON_GROUP_ID}")
    if not c.expect(ICON_GROUP_ID in groups, f"no icon group {ICON_GROUP_ID}"):
        return
    images = resource_entries(pe, RT_ICON)
    group = groups[ICON_GROUP_ID][0]
    reserved, kind, count = struct.unpack("<HHH", group[:6])
    c.expect(reserved == 0 and kind == 1, "icon group header is not an icon directory")
    if not c.expect(len(group) >= 6 + 14 * count, "icon group is cut short"):
        return
    sizes = []
    for i in range(count):
        width, height, colours, _res, _planes, bits, length, image_id = struct.unpack(
            "<BBBBHHIH", group[6 + 14 * i:6 + 14 * (i + 1)])
        width, height = width or 256, height or 256
        sizes.append(width)
        label = f"icon {width}x{height}"
        c.expect(width == height, f"{label} is not square")
        c.expect(bits == 32 and colours == 0, f"{label} has {bits} bits per pixel, expected 32")
        if not c.expect(image_id in images, f"{label}: image {image_id} is missing"):
            continue
        data = images[image_id][0]
        c.expect(len(data) == length, f"{label}: image has {len(data)} bytes, group says {length}")
        header = image_header(data)
        c.expect(header == (width, height, 32),
                 f"{label}: image data is {header}, expected ({width}, {height}, 32)")
    c.expect(sorted(sizes) == ICON_SIZES, f"icon sizes {sorted(sizes)}, expected {ICON_SIZES}")


def local(tag):
    return tag.split("}", 1)[-1]


def check_manifest(pe, c):
    manifests = resource_entries(pe, RT_MANIFEST)
    if not c.expect(list(manifests) == [1] and len(manifests[1]) == 1,
                    f"manifests {list(manifests)}, expected exactly one with id 1"):
        return
    try:
        root = ET.fromstring(manifests[1][0])
    except ET.ParseError as e:
        c.expect(False, f"manifest is not well-formed XML: {e}")
        return
    c.expect(root.tag == f"{{{ASM_NS}}}assembly", f"manifest root is {root.tag}")
    # Everything in the manifest must be on the path to the one dependency: no trustInfo,
    # no DPI or compatibility entries, not even the application's own identity.
    tags = [local(e.tag) for e in root.iter()]
    c.expect(tags == ["assembly", "dependency", "dependentAssembly", "assemblyIdentity"],
             f"manifest elements {tags}, expected only the one dependency")
    identity = root.find(f"{{{ASM_NS}}}dependency/{{{ASM_NS}}}dependentAssembly/"
                         f"{{{ASM_NS}}}assemblyIdentity")
    if c.expect(identity is not None, "manifest has no dependentAssembly identity"):
        c.expect(identity.attrib == COMMON_CONTROLS,
                 f"dependency {identity.attrib}, expected {COMMON_CONTROLS}")


def check_imports(pe, c):
    names = []
    for attr in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        names += [entry.dll.decode().lower() for entry in getattr(pe, attr, [])]
    c.expect(bool(names), "no imports found")
    foreign = [n for n in names if n not in SYSTEM_DLLS and not n.startswith(SYSTEM_DLL_PREFIXES)]
    c.expect(not foreign, f"imports DLLs that are not part of Windows: {foreign}")


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} marlowix.exe VERSION", file=sys.stderr)
        return 2
    try:
        pe = pefile.PE(argv[1])
    except (OSError, pefile.PEFormatError) as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 2
    c = Checker()
    c.expect(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
             f"machine {pe.FILE_HEADER.Machine:#x}, expected x64")
    check_version(pe, argv[2], c)
    check_icons(pe, c)
    check_manifest(pe, c)
    check_imports(pe, c)
    for failure in c.failures:
        print(f"FAIL: {failure}")
    if c.failures:
        return 1
    print(f"{argv[1]}: version block, icon group {ICON_GROUP_ID}, manifest and imports as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
