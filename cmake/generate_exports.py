#!/usr/bin/env python3
"""Makes a shared library's export files from its one export table.

    generate_exports.py TABLE --library L --namespace N --types T --header H
                        --header-include I --version-script V --expected E
                        [--later C] [--plain SYMBOL ...]

  L  the library's file name (libQvtCore.so), for the comments
  N  the namespace of the declarations (Qvt::Core); its last part names the
     visibility macro (QVT_CORE_EXPORT)
  T  the header of the types the table's arguments use, as it is included
  H  the header of the declarations: each export declared with C linkage
     under the symbol of the table (an asm label), plus for each export that
     fills an error pair an inline form that returns the pair
  I  that header as it is included (QvtCoreDLL/QvtCoreExports.h)
  V  the linker's version script: the table's symbols global, all else local
  E  the symbols the library must define, one a line, sorted
  C  the bodies of the exports marked "later": {-99963, 0}, nothing, false or 0
  SYMBOL  a plain name the table may use as a symbol beside the hexadecimal
          ones (OverrideDLLApplication)

The table's format is described at the top of each table. A malformed table
stops the build with the line that is wrong.
"""

import argparse
import os
import re
import sys
from dataclasses import dataclass

HEX_SYMBOL = re.compile(r"^_[0-9A-F]{40}_$")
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


TABLE_NAME = "the table"


def fail(line_number, message):
    sys.exit(f"{TABLE_NAME}:{line_number}: {message}")


def parse_argument(text, line_number):
    match = re.match(r"^(.*?)\s*\b([A-Za-z_][A-Za-z0-9_]*)$", text)
    if not match or not match.group(1):
        fail(line_number, f"argument '{text}' is not a type and a name")
    return Argument(match.group(1), match.group(2))


def read_table(path, plain_symbols):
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
            if not HEX_SYMBOL.match(symbol) and symbol not in plain_symbols:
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
                sys.exit(f"{TABLE_NAME}: {key} {value} stands twice")
            seen.add(value)
    return exports


class Library:
    """What the generated files say of the library they serve."""

    def __init__(self, args):
        self.file = args.library
        self.namespace = args.namespace
        self.types = args.types
        self.header = args.header_include
        self.macro = f"QVT_{args.namespace.split('::')[-1].upper()}_EXPORT"
        self.generated = f"// Generated from {TABLE_NAME} by generate_exports.py; do not edit.\n"


def header_text(library, exports):
    out = [library.generated, f"""// The exported functions of {library.file}. Each is declared with C linkage
// under its symbol in the library; an export that can fail fills the error
// pair its first argument points to and returns that pointer. Beside each
// such export stands an inline form without the first argument that returns
// the pair. No exception leaves an export.
#pragma once

#include "{library.types}"

#define {library.macro} __attribute__((visibility("default")))

namespace {library.namespace} {{
extern "C" {{
"""]
    for e in exports:
        out.append(f"{library.macro} {e.return_type()} {e.name}({e.parameters()}) __asm__(\"{e.symbol}\");\n")
    out.append("} // extern \"C\"\n")
    for e in exports:
        if not e.returns_pair():
            continue
        params = ", ".join(a.declaration() for a in e.arguments)
        call = ", ".join(["&error"] + [a.name for a in e.arguments])
        # The call names its namespace: a function of the same name that the
        # error pair's namespace holds, found through the arguments, must not
        # compete with the export.
        out.append(f"""
inline CErrorState {e.name}({params})
{{
    CErrorState error;
    {library.namespace}::{e.name}({call});
    return error;
}}
""")
    out.append(f"\n}} // namespace {library.namespace}\n")
    return "".join(out)


def version_script_text(exports):
    symbols = "".join(f"    {e.symbol};\n" for e in exports)
    return f"/* Generated from {TABLE_NAME}; do not edit. */\n{{\n  global:\n{symbols}  local:\n    *;\n}};\n"


def expected_text(exports):
    return "".join(f"{symbol}\n" for symbol in sorted(e.symbol for e in exports))


def later_text(library, exports):
    out = [library.generated, f"""// The exports whose modules have not landed yet.
#include "{library.header}"

namespace {library.namespace} {{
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
    out.append(f"\n}} // namespace {library.namespace}\n")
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
    global TABLE_NAME
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("table")
    parser.add_argument("--library", required=True)
    parser.add_argument("--namespace", required=True)
    parser.add_argument("--types", required=True)
    parser.add_argument("--header", required=True, help="the header's path to write")
    parser.add_argument("--header-include", required=True, help="the header as it is included")
    parser.add_argument("--version-script", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--later")
    parser.add_argument("--plain", nargs="*", default=[])
    args = parser.parse_args()
    TABLE_NAME = os.path.relpath(args.table, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    library = Library(args)
    exports = read_table(args.table, set(args.plain))
    write_if_changed(args.header, header_text(library, exports))
    write_if_changed(args.version_script, version_script_text(exports))
    write_if_changed(args.expected, expected_text(exports))
    if args.later:
        write_if_changed(args.later, later_text(library, exports))


if __name__ == "__main__":
    main()
