#!/usr/bin/env python3
"""Checks that every argument the shared programs pass has the width of its parameter
as bcc builds them for the 8086 (int 16 bits, long 32): bcc's prototype pass
(unproto) passes an argument as it is, so a 16-bit value given for a 32-bit
parameter leaves the callee half a number of whatever lay next on the stack.

    check_call_widths.py SOURCE_DIR FILE.c...

Reads clang's syntax tree of each file (as C89) and works out each argument's width
by the 8086's rules: arithmetic takes the wider operand's width, at least an int's.
"""
import json
import subprocess
import sys

# bcc's widths of the types as the shared code spells them. The host's size_t is
# unsigned long, bcc's unsigned int.
WIDTHS = {
    "char": 1, "signed char": 1, "unsigned char": 1, "uint8_t": 1, "int8_t": 1,
    "short": 2, "unsigned short": 2, "int": 2, "unsigned int": 2, "int16_t": 2,
    "uint16_t": 2, "size_t": 2, "unsigned long": 2,
    "long": 4, "int32_t": 4, "uint32_t": 4, "FileOffset": 4, "int64_t": 4, "long long": 4,
}


def type_width(name):
    name = name.replace("const ", "").replace("volatile ", "").strip()
    if name.endswith("*") or "(*)" in name or "[" in name:
        return 2
    if name.startswith("enum ") or name in ("HeaderResult", "Compression"):
        return 2
    return WIDTHS.get(name)


def expression_width(node):
    if type_width(node.get("type", {}).get("qualType", "")) == 2 and \
            node["type"]["qualType"].rstrip().endswith("*"):
        return 2  # a pointer, whatever arithmetic made it
    kind = node.get("kind")
    inner = node.get("inner", [])
    if kind in ("ParenExpr",) or (kind == "ImplicitCastExpr" and
                                  node.get("castKind") in ("IntegralCast", "LValueToRValue",
                                                           "NoOp")):
        width = expression_width(inner[0])
        return width if kind == "ParenExpr" or node.get("castKind") != "IntegralCast" \
            else max(width or 0, 2)
    if kind == "BinaryOperator" and node.get("opcode") in ("+", "-", "*", "/", "%", "&", "|",
                                                          "^"):
        widths = [expression_width(child) for child in inner]
        if None in widths:
            return None
        return max(widths + [2])
    if kind in ("BinaryOperator",) and node.get("opcode") in ("<<", ">>"):
        width = expression_width(inner[0])
        return None if width is None else max(width, 2)
    if kind == "UnaryOperator" and node.get("opcode") in ("-", "~", "+"):
        width = expression_width(inner[0])
        return None if width is None else max(width, 2)
    if kind == "ConditionalOperator":
        widths = [expression_width(child) for child in inner[1:]]
        return None if None in widths else max(widths)
    return type_width(node["type"]["qualType"])


def parameter_types(function_type):
    start = function_type.find("(")
    if function_type[start:start + 3] == "(*)":
        start = function_type.find("(", start + 3)
    depth = 0
    current = ""
    types = []
    for ch in function_type[start + 1:]:
        if ch == "(":
            depth += 1
        if ch == ")":
            if depth == 0:
                break
            depth -= 1
        if ch == "," and depth == 0:
            types.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        types.append(current.strip())
    return types


def callee_type(node):
    while node.get("kind") in ("ImplicitCastExpr", "ParenExpr"):
        node = node["inner"][0]
    return node["type"]["qualType"]


def check(tree, place, faults):
    if isinstance(tree, list):
        for child in tree:
            check(child, place, faults)
        return
    if not isinstance(tree, dict):
        return
    for key in ("loc", "range"):
        where = tree.get(key)
        if isinstance(where, dict):
            where = where.get("begin", where)
            place.update({k: where[k] for k in ("file", "line") if k in where})
    if tree.get("kind") == "CallExpr":
        inner = tree["inner"]
        types = parameter_types(callee_type(inner[0]))
        if types and types != ["void"] and "..." not in types:
            for argument, parameter in zip(inner[1:], types):
                have = expression_width(argument)
                want = type_width(parameter)
                # char parameters are passed as ints.
                if have and want and have != want and not (want == 1 and have == 2):
                    faults.append(f"{place.get('file')}:{place.get('line')}: a {have * 8}-bit "
                                  f"argument for a {want * 8}-bit parameter ({parameter})")
    for value in tree.values():
        if isinstance(value, (dict, list)):
            check(value, place, faults)


def main():
    source_dir = sys.argv[1]
    faults = []
    for source in sys.argv[2:]:
        dump = subprocess.run(["clang", "-x", "c", "-std=c89", "-fsyntax-only", "-I", source_dir,
                               "-Xclang", "-ast-dump=json", source],
                              capture_output=True, text=True, check=True)
        place = {"file": source}
        found = []
        check(json.loads(dump.stdout), place, found)
        faults += [f for f in found if not f.startswith("/usr/")]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
