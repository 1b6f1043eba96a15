"""Reads Orvanel.aex back from its file and checks what hosts rely on.

    check_module.py MODULE PIPL_FILE VERSION

- a 64-bit DLL whose export table holds EffectMain and nothing else;
- imports from system DLLs only (the C++ runtime, libgcc and winpthread are
  linked in);
- a resource of type "PIPL", id 16000, language 1033 whose bytes are the
  PiPL file the build wrote from the PiPL's definition;
- a version resource with the project's version.
"""

from __future__ import annotations

import sys

import pefile

# DLLs that every Windows installation has. Anything else (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll, libcurl.dll...) would have to be
# shipped beside the module.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "crypt32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "shell32.dll", "user32.dll", "ws2_32.dll", "iphlpapi.dll", "secur32.dll", "normaliz.dll",
    "wldap32.dll",
}
PIPL_ID = 16000
LANGUAGE = 1033  # US English


def pipl_resources(pe: pefile.PE) -> dict[tuple[int, int], bytes]:
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.name is None or str(kind.name) != "PIPL":
            continue
        for resource in kind.directory.entries:
            for language in resource.directory.entries:
                data = language.data.struct
                found[(resource.id, language.id)] = pe.get_data(
                    data.OffsetToData, data.Size)
    return found


def main(module: str, pipl_file: str, version: str) -> list[str]:
    pe = pefile.PE(module)
    problems = []
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        problems.append(f"machine {pe.FILE_HEADER.Machine:#x} is not x86-64")
    if not pe.is_dll():
        problems.append("not a DLL")

    exports = [symbol.name.decode() if symbol.name else f"#{symbol.ordinal}"
               for symbol in getattr(pe, "DIRECTORY_ENTRY_EXPORT", None).symbols] \
        if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else []
    if exports != ["EffectMain"]:
        problems.append(f"exports {exports}, expected ['EffectMain']")

    imports = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    foreign = [name for name in imports if name not in SYSTEM_DLLS]
    if foreign:
        problems.append(f"imports DLLs that Windows does not ship: {foreign} (all: {imports})")

    with open(pipl_file, "rb") as f:
        expected = f.read()
    resources = pipl_resources(pe) if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else {}
    if list(resources) != [(PIPL_ID, LANGUAGE)]:
        problems.append(f"PIPL resources {list(resources)}, expected [({PIPL_ID}, {LANGUAGE})]")
    elif resources[(PIPL_ID, LANGUAGE)] != expected:
        problems.append(f"the PIPL resource ({len(resources[(PIPL_ID, LANGUAGE)])} bytes) differs "
                        f"from {pipl_file} ({len(expected)} bytes)")

    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    if strings.get("FileVersion") != version or strings.get("ProductName") != "Orvanel":
        problems.append(f"version resource {strings}, expected FileVersion {version}")
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    numbers = [int(part) for part in version.split(".")]
    if fixed:
        ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
        if [ms >> 16, ms & 0xFFFF, ls >> 16] != numbers:
            problems.append(f"fixed file version {ms >> 16}.{ms & 0xFFFF}.{ls >> 16}")
    else:
        problems.append("no fixed file version")

    print(f"exports {exports}; imports {imports}; PIPL {len(expected)} bytes; version {version}")
    return problems


if __name__ == "__main__":
    problems = main(*sys.argv[1:4])
    for problem in problems:
        print("FAIL:", problem)
    sys.exit(1 if problems else 0)
