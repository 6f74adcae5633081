"""parvelin.exe's version resource and application manifest, read back from
the file with pefile (Debian's python3-pefile, hence Debian's python3), and
the link time stamp, which must not be there.

  /usr/bin/python3 resources.py parvelin.exe VERSION
"""
import os
import sys
import xml.etree.ElementTree as ET

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402

RT_MANIFEST = 24
CREATEPROCESS_MANIFEST_RESOURCE_ID = 1
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"

# The calls that take or give text in the ANSI code page, which the
# manifest leaves as the system's: the runtime's own, none of which
# carries text that the tool reads or shows (winpthreads' unnamed events
# and semaphores and its debug output, start-up's ASCII module names,
# libstdc++'s system error texts, which the tool never asks for). A call of
# the tool's own must be a wide one (docs/windows.md).
ANSI_CALLS = {"CreateEventA", "CreateSemaphoreA", "FormatMessageA", "GetModuleHandleA", "OutputDebugStringA"}


def strings_and_translations(pe):
    strings, translations = {}, []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry.get(b"Translation"))
    return strings, translations


def manifests(pe):
    """[(resource id, bytes)] of every RT_MANIFEST resource."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found.append((name.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def main(argv):
    exe, version = argv[1], argv[2]
    numbers = [int(n) for n in version.split(".")] + [0]
    checks = Checks()
    pe = pefile.PE(exe)

    checks.expect("no link time stamp", pe.FILE_HEADER.TimeDateStamp == 0, hex(pe.FILE_HEADER.TimeDateStamp))
    checks.expect("a console program", pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])

    fixed = pe.VS_FIXEDFILEINFO[0]
    ms, ls = (numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3]
    checks.expect(f"FILEVERSION {numbers}", (fixed.FileVersionMS, fixed.FileVersionLS) == (ms, ls),
                  (hex(fixed.FileVersionMS), hex(fixed.FileVersionLS)))
    checks.expect(f"PRODUCTVERSION {numbers}", (fixed.ProductVersionMS, fixed.ProductVersionLS) == (ms, ls),
                  (hex(fixed.ProductVersionMS), hex(fixed.ProductVersionLS)))
    checks.expect("an application, not a release flagged otherwise", fixed.FileFlags == 0 and fixed.FileType == 1)

    strings, translations = strings_and_translations(pe)
    for key, wanted in [("FileVersion", version), ("ProductVersion", version), ("ProductName", "parvelin"),
                        ("OriginalFilename", "parvelin.exe"), ("InternalName", "parvelin")]:
        checks.expect(f"{key} is {wanted!r}", strings.get(key) == wanted, strings.get(key))
    description = strings.get("FileDescription", "")
    checks.expect("FileDescription names the tool and says what it does",
                  description.startswith("parvelin: ") and len(description) > len("parvelin: "), description)
    copyright = strings.get("LegalCopyright", "")
    checks.expect("LegalCopyright names the authors and the licence",
                  copyright.startswith("Copyright ") and "The parvelin developers" in copyright
                  and "License" in copyright, copyright)
    checks.expect("one translation: US English, UTF-16", translations == ["0x0409 0x04b0"], translations)

    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    ansi = {i.name.decode() for dll in pe.DIRECTORY_ENTRY_IMPORT for i in dll.imports
            if i.name and i.name.endswith(b"A") and i.name[-2:-1].islower()} - ANSI_CALLS
    checks.expect("no call in the ANSI code page beyond the runtime's own", not ansi, sorted(ansi))

    found = manifests(pe)
    checks.expect("one manifest, the one the system reads when it starts the program",
                  [i for i, _ in found] == [CREATEPROCESS_MANIFEST_RESOURCE_ID], [i for i, _ in found])
    if found:
        root = ET.fromstring(found[0][1])
        identity = root.find(ASM_V1 + "assemblyIdentity")
        checks.expect("the assembly's version is the project's",
                      identity is not None and identity.get("version") == ".".join(map(str, numbers)),
                      None if identity is None else identity.get("version"))
        level = root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
        checks.expect("asInvoker, no UI access",
                      level is not None and level.get("level") == "asInvoker" and level.get("uiAccess") == "false")
        settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
        long_paths = None if settings is None else settings.find(SETTINGS_2016 + "longPathAware")
        checks.expect("longPathAware", long_paths is not None and long_paths.text == "true")
        code_page = None if settings is None else settings.find(SETTINGS_2019 + "activeCodePage")
        checks.expect("no active code page: the ANSI code page stays the system's (docs/windows.md)",
                      code_page is None)
        supported = [e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")]
        checks.expect("one supportedOS: Windows 10 and 11", supported == [WINDOWS_10_AND_11], supported)

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
