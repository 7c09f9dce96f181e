#!/usr/bin/env python3
"""The table of item kinds in docs/install.md, made from the rows of
setup/install/item_kinds.cpp: prints it, or with --check fails when the
document's table is not the one the rows give.

    tools/shape/item_kinds_doc.py [--check] [ROOT]
"""
import os
import re
import sys

RECORDS = {"UNINST_FILE": "1 file", "UNINST_DIR": "2 dir", "UNINST_LINK": "3 link",
           "UNINST_KEY": "0x10 key", "UNINST_VALUE": "0x20 value"}
# How the document names a plan record (the rows carry the C++ wording).
PLAN = {"TFBlock, TFName": "`TFBlock`, `TFName`",
        "TFBlock destination, TLink folder, uninstall data file's folder":
            "a block's destination, a shortcut's folder, the uninstall data file's folder",
        "TFBlock with FF_CREATEZAF": "`TFBlock` with `createzaf`",
        "TFName with FF_SYSTEM": "`TFName` with `system`",
        "TRBlock": "`TRBlock`", "TRValue": "`TRValue`", "TLink": "`TLink`",
        "TUninstaller, uninstallFile": "`TUninstaller`, the uninstall data file"}

def rows(root):
    text = open(os.path.join(root, "setup/install/item_kinds.cpp"), encoding="utf-8").read()
    body = text[text.index("const ItemKind itemKinds[] = {"):text.index("};")]
    found = []
    for m in re.finditer(r'\{"([^"]+)",\s*"([^"]+)",\s*"([^"]+)",\s*(\w+),\s*"([^"]+)",\s*(\d+),\s*(\w+)\}', body):
        found.append(m.groups())
    return found

def table(root):
    lines = ["| Kind | Plan record | Item class | Built by (order) | Record kind |", "|---|---|---|---|---|"]
    for name, plan, cls, build, made_by, order, record in rows(root):
        if build != "nullptr":
            by = "`%s` (%s)" % (build, order)
        else:
            by = made_by
        lines.append("| %s | %s | `%s` | %s | %s |" % (name, PLAN.get(plan, plan), cls, by, RECORDS.get(record, record)))
    return "\n".join(lines)

def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    root = args[0] if args else "."
    made = table(root)
    if not check:
        print(made)
        return 0
    doc = open(os.path.join(root, "docs/install.md"), encoding="utf-8").read()
    if made not in doc:
        sys.stderr.write("docs/install.md: the table of item kinds is not the one item_kinds.cpp gives:\n%s\n" % made)
        return 1
    return 0

sys.exit(main())
