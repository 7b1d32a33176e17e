#!/usr/bin/env python3
"""Checks the export and import tables of the Windows module, as objdump -p prints them.

The module must export exactly the names in the exports list, import from pd.dll exactly the names
in pd.def, and import from nothing but pd.dll and the DLLs that every Windows system has (the
kernel and the C runtime): no MinGW runtime DLL has to sit beside it."""
import argparse
import re
import subprocess
import sys

# DLLs of Windows itself, in lower case; the C runtime is msvcrt.dll or, with the universal C runtime,
# its api-ms-win-crt-*.dll sets.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ucrtbase.dll"}
SYSTEM_DLL_SETS = re.compile(r"api-ms-win-crt-[a-z0-9-]+\.dll")


def listed(path, comment, skip=()):
    """The names in a file, one a line, without blank lines, comment lines and the words in skip."""
    names = set()
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and not words[0].startswith(comment) and words[0] not in skip:
                names.add(words[0])
    return names


# The lines of one exported name and of one imported name. The objdump of binutils 2.44 (Debian 13),
# unlike that of 2.40 (Debian 12), gives each exported name its ordinal and hint
# ("[   0] +base[   1]  0000 AToDb" against "[   0] AToDb") and each imported one an ordinal column,
# its hint in hexadecimal ("00040230  <none>  0582  Sleep" against "4043e  1410  Sleep"); both forms
# are read.
EXPORT_LINE = re.compile(r"\s+\[\s*\d+\](?:\s+\+base\[\s*\d+\]\s+[0-9a-f]+)?\s+(\S+)$")
IMPORT_LINE = re.compile(r"\s+[0-9a-f]+\s+(?:<none>\s+)?[0-9a-f]+\s+(\S+)$")


def tables(objdump, module):
    """The exported names, and the imported names by DLL, from objdump -p."""
    text = subprocess.run([objdump, "-p", module], check=True, capture_output=True, text=True).stdout
    exports, imports = set(), {}
    dll, section = None, None
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "exports"
        elif m := re.match(r"\s+DLL Name: (\S+)", line):
            section, dll = "imports", m.group(1)
            imports[dll] = set()
        elif not line.strip():
            section = None if section == "exports" else section
        elif section == "exports" and (m := EXPORT_LINE.match(line)):
            exports.add(m.group(1))
        elif section == "imports" and (m := IMPORT_LINE.match(line)):
            imports[dll].add(m.group(1))
    return exports, imports


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--pd-def", required=True)
    parser.add_argument("--exports", required=True)
    args = parser.parse_args()

    exports, imports = tables(args.objdump, args.module)
    faults = []
    want_exports = listed(args.exports, "#")
    if exports != want_exports:
        faults.append(f"exports: extra {sorted(exports - want_exports)}, missing {sorted(want_exports - exports)}")
    want_pd = listed(args.pd_def, ";", skip={"LIBRARY", "EXPORTS"})
    got_pd = imports.get("pd.dll", set())
    if got_pd != want_pd:
        faults.append(f"imports from pd.dll: extra {sorted(got_pd - want_pd)}, missing {sorted(want_pd - got_pd)}")
    for dll in sorted(imports):
        if dll != "pd.dll" and dll.lower() not in SYSTEM_DLLS and not SYSTEM_DLL_SETS.fullmatch(dll.lower()):
            faults.append(f"imports from {dll}, which is not a system DLL: {sorted(imports[dll])}")
    print(f"{len(exports)} exports; imports from {', '.join(sorted(imports))}")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
