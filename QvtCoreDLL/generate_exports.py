#!/usr/bin/env python3
"""Makes the core library's export files from its one export table.

    generate_exports.py TABLE --header H --version-script V --expected E --later C

  H  QvtCoreExports.h: each export declared with C linkage under the symbol
     of the table (an asm label), plus for each export that fills an error
     pair an inline form that returns the pair
  V  the linker's version script: the table's symbols global, all else local
  E  the symbols libQvtCore.so must define, one a line, sorted
  C  the bodies of the exports marked "later": {-99963, 0}, nothing, false or 0

The table's format is described at its top. A malformed table stops the build
with the line that is wrong.
"""

import argparse
import re
import sys
from dataclasses import dataclass

SYMBOL = re.compile(r"^(_[0-9A-F]{40}_|OverrideDLLApplication)$")
IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
PLAIN_RESULTS = {"void": None, "bool": "false", "uint32_t": "0"}


@dataclass
class Argument:
    type: str
    name: str

    def declaration(self):
        return f"{self.type} {self.name}"


@dataclass
class Export:
    symbol: str
    name: str
    result: str  # "pair" or one of PLAIN_RESULTS
    arguments: list
    later: bool

    def returns_pair(self):
        return self.result == "pair"

    def parameters(self, named=True):
        """The parameter list; with named=False only the error pair is named,
        for bodies that use nothing else."""
        error = ["CErrorState* error"] if self.returns_pair() else []
        return ", ".join(error + [a.declaration() if named else a.type for a in self.arguments])

    def return_type(self):
        return "CErrorState*" if self.returns_pair() else self.result


def fail(line_number, message):
    sys.exit(f"QvtCoreExports.table:{line_number}: {message}")


def parse_argument(text, line_number):
    match = re.match(r"^(.*?)\s*\b([A-Za-z_][A-Za-z0-9_]*)$", text)
    if not match or not match.group(1):
        fail(line_number, f"argument '{text}' is not a type and a name")
    return Argument(match.group(1), match.group(2))


def read_table(path):
    exports = []
    with open(path, encoding="utf-8") as table:
        for line_number, line in enumerate(table, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split("|")]
            if len(fields) == 4:
                fields.append("")
            if len(fields) != 5:
                fail(line_number, "expected symbol | name | result | arguments [| later]")
            symbol, name, result, arguments, state = fields
            if not SYMBOL.match(symbol):
                fail(line_number, f"'{symbol}' is not an export symbol")
            if not IDENTIFIER.match(name):
                fail(line_number, f"'{name}' is not a name")
            if result != "pair" and result not in PLAIN_RESULTS:
                fail(line_number, f"result '{result}' is neither pair nor one of {sorted(PLAIN_RESULTS)}")
            if state not in ("", "later"):
                fail(line_number, f"state '{state}' is neither empty nor later")
            args = [parse_argument(a.strip(), line_number) for a in arguments.split(",")] if arguments else []
            exports.append(Export(symbol, name, result, args, state == "later"))
    for key in ("symbol", "name"):
        seen = set()
        for export in exports:
            value = getattr(export, key)
            if value in seen:
                sys.exit(f"QvtCoreExports.table: {key} {value} stands twice")
            seen.add(value)
    return exports


GENERATED = "// Generated from QvtCoreDLL/QvtCoreExports.table by generate_exports.py; do not edit.\n"


def header_text(exports):
    out = [GENERATED, """// The core library's exported functions. Each is declared with C linkage
// under its symbol in libQvtCore.so; an export that can fail fills the error
// pair its first argument points to and returns that pointer. Beside each
// such export stands an inline form without the first argument that returns
// the pair. No exception leaves an export.
#pragma once

#include "QvtCoreDLL/QvtCoreExportTypes.h"

#define QVT_CORE_EXPORT __attribute__((visibility("default")))

namespace Qvt::Core {
extern "C" {
"""]
    for e in exports:
        out.append(f"QVT_CORE_EXPORT {e.return_type()} {e.name}({e.parameters()}) __asm__(\"{e.symbol}\");\n")
    out.append("} // extern \"C\"\n")
    for e in exports:
        if not e.returns_pair():
            continue
        params = ", ".join(a.declaration() for a in e.arguments)
        call = ", ".join(["&error"] + [a.name for a in e.arguments])
        out.append(f"""
inline CErrorState {e.name}({params})
{{
    CErrorState error;
    {e.name}({call});
    return error;
}}
""")
    out.append("\n} // namespace Qvt::Core\n")
    return "".join(out)


def version_script_text(exports):
    symbols = "".join(f"    {e.symbol};\n" for e in exports)
    return f"/* Generated from QvtCoreDLL/QvtCoreExports.table; do not edit. */\n{{\n  global:\n{symbols}  local:\n    *;\n}};\n"


def expected_text(exports):
    return "".join(f"{symbol}\n" for symbol in sorted(e.symbol for e in exports))


def later_text(exports):
    out = [GENERATED, """// The exports whose modules have not landed yet.
#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt::Core {
"""]
    for e in exports:
        if not e.later:
            continue
        out.append(f"\n{e.return_type()} {e.name}({e.parameters(named=False)})\n{{\n")
        if e.returns_pair():
            out.append("    error->SetError(eQvtError_NotImplemented);\n    return error;\n")
        elif PLAIN_RESULTS[e.result] is not None:
            out.append(f"    return {PLAIN_RESULTS[e.result]};\n")
        out.append("}\n")
    out.append("\n} // namespace Qvt::Core\n")
    return "".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--header", required=True)
    parser.add_argument("--version-script", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--later", required=True)
    args = parser.parse_args()
    exports = read_table(args.table)
    write_if_changed(args.header, header_text(exports))
    write_if_changed(args.version_script, version_script_text(exports))
    write_if_changed(args.expected, expected_text(exports))
    write_if_changed(args.later, later_text(exports))


if __name__ == "__main__":
    main()
