#!/usr/bin/env python3
"""idl_members.py IDL HEADER: the members and classes of the IDL, as C++ for the build to read.

Reads boundary/Tarvenix.idl as widl reads it for the type library (TARVENIX_HEADER not defined, so
every [defaultvalue] is there) and writes HEADER, which holds, in namespace idl:
  - one struct per coclass, in the order of the IDL (the type library's): its name, ProgID
    (library.class), CLSID and default interface, the C++ class serving it (tarvenix::<class>), and
    its interface's members in declaration order, each with its DISPID, kind, the parameters a caller
    passes (name, type, by reference, [in, out], [optional]), the leading ones required, the default
    of the optional ones and the result; beside them the C++ parameters of each member's slot as
    Tarvenix.h declares them;
  - kClasses, the same classes as one table, and Classes, their type list.
The run-time's member tables, the class table, the type-library writer and the tests are built from
it. The file holds no path and no time: one IDL gives the same bytes wherever it is built.

The IDL is read with a small preprocessor (#define with and without parameters, #undef, #ifdef,
#ifndef, #else, #endif) and a parser of the part of the language the boundary uses. Anything else
(another directive, an attribute or a type the run-time cannot serve, an optional parameter without
a number for its default) stops the build with a message naming the place: nothing is silently
left out. Exit status 0, or 1 with a message on stderr.
"""
import os
import re
import sys

MAX_PARAMS = 4  # frame::kMaxParams

# IDL type -> (VARTYPE as a caller passes it, C++ spelling as Tarvenix.h writes it)
VALUE_TYPES = {
    "long": ("VT_I4", "LONG"),
    "float": ("VT_R4", "FLOAT"),
    "VARIANT_BOOL": ("VT_BOOL", "VARIANT_BOOL"),
    "BSTR": ("VT_BSTR", "BSTR"),
}
KINDS = {
    "propget": "DISPATCH_PROPERTYGET",
    "propput": "DISPATCH_PROPERTYPUT",
    "propputref": "DISPATCH_PROPERTYPUTREF",
}


class Failure(Exception):
    pass


# --- Tokens and the preprocessor ------------------------------------------------------------------

TOKEN = re.compile(r'\s+|"(?:[^"\\\n]|\\.)*"|[A-Za-z0-9_]+|.', re.S)


class Token:
    def __init__(self, text, line):
        self.text, self.line = text, line

    def __repr__(self):
        return self.text


def tokens_of(text, line):
    out = []
    for m in TOKEN.finditer(text):
        t = m.group(0)
        if not t.isspace():
            out.append(Token(t, line))
    return out


def strip_comments(text, path):
    """The text with comments blanked (line breaks kept, so lines keep their numbers)."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise Failure("%s: a comment that does not end" % path)
            out.append("\n" * text.count("\n", i, j))
            i = j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Macro:
    def __init__(self, params, body):
        self.params, self.body = params, body  # params None: an object-like macro


def split_arguments(toks, start, where):
    """The arguments of a macro call whose "(" is toks[start]: (list of token lists, index after ")")."""
    args, current, depth, i = [], [], 0, start + 1
    while i < len(toks):
        t = toks[i].text
        if t == "(":
            depth += 1
        elif t == ")":
            if depth == 0:
                args.append(current)
                return args, i + 1
            depth -= 1
        elif t == "," and depth == 0:
            args.append(current)
            current = []
            i += 1
            continue
        current.append(toks[i])
        i += 1
    raise Failure("%s: a macro call without its closing parenthesis" % where)


def expand(toks, macros, where, active=frozenset()):
    out, i = [], 0
    while i < len(toks):
        t = toks[i]
        m = macros.get(t.text)
        if m is None or t.text in active:
            out.append(t)
            i += 1
            continue
        if m.params is None:
            body = [Token(b.text, t.line) for b in m.body]
            i += 1
        else:
            if i + 1 >= len(toks) or toks[i + 1].text != "(":
                out.append(t)
                i += 1
                continue
            args, i = split_arguments(toks, i + 1, where)
            if args == [[]] and not m.params:
                args = []
            if len(args) != len(m.params):
                raise Failure("%s: %s takes %d arguments, given %d" % (where, t.text, len(m.params), len(args)))
            values = dict(zip(m.params, (expand(a, macros, where, active) for a in args)))
            body = []
            for b in m.body:
                body.extend(values[b.text] if b.text in values else [Token(b.text, t.line)])
        out.extend(expand(body, macros, where, active | {t.text}))
    return out


def preprocess(text, path, defined=()):
    """The tokens of the IDL after its directives, with the names in `defined` defined."""
    text = strip_comments(text.replace("\\\r\n", "").replace("\\\n", ""), path)
    macros = {name: Macro(None, []) for name in defined}
    stack = []  # for each open #if: (whether its branch is taken, whether the enclosing text is)
    live = True
    out = []
    for number, line in enumerate(text.split("\n"), 1):
        where = "%s:%d" % (path, number)
        stripped = line.strip()
        if stripped.startswith("#"):
            words = stripped[1:].split(None, 1)
            directive = words[0] if words else ""
            rest = words[1].strip() if len(words) > 1 else ""
            if directive in ("ifdef", "ifndef"):
                taken = (rest in macros) == (directive == "ifdef")
                stack.append((taken, live))
                live = live and taken
            elif directive == "else":
                if not stack:
                    raise Failure("%s: #else without #if" % where)
                taken, outer = stack[-1]
                stack[-1] = (not taken, outer)
                live = outer and not taken
            elif directive == "endif":
                if not stack:
                    raise Failure("%s: #endif without #if" % where)
                live = stack.pop()[1]
            elif not live:
                continue
            elif directive == "define":
                m = re.match(r"([A-Za-z_]\w*)(\(([^)]*)\))?\s*(.*)$", rest, re.S)
                if not m:
                    raise Failure("%s: a #define this reader does not understand" % where)
                params = None
                if m.group(2):
                    params = [p.strip() for p in m.group(3).split(",") if p.strip()]
                macros[m.group(1)] = Macro(params, tokens_of(m.group(4), number))
            elif directive == "undef":
                macros.pop(rest, None)
            else:
                raise Failure("%s: #%s is not read here (only #define, #undef, #ifdef, #ifndef, #else and "
                              "#endif)" % (where, directive))
            continue
        if live:
            out.extend(expand(tokens_of(line, number), macros, where))
    if stack:
        raise Failure("%s: an #if without its #endif" % path)
    return out


# --- The parser -----------------------------------------------------------------------------------


class Parser:
    def __init__(self, toks, path):
        self.toks, self.i, self.path = toks, 0, path

    def where(self):
        line = self.toks[min(self.i, len(self.toks) - 1)].line if self.toks else 0
        return "%s:%d" % (self.path, line)

    def fail(self, what):
        raise Failure("%s: %s" % (self.where(), what))

    def peek(self, ahead=0):
        j = self.i + ahead
        return self.toks[j].text if j < len(self.toks) else None

    def take(self, expected=None):
        t = self.peek()
        if t is None:
            self.fail("the file ends early" + (" (expected %r)" % expected if expected else ""))
        if expected is not None and t != expected:
            self.fail("expected %r, found %r" % (expected, t))
        self.i += 1
        return t

    def name(self):
        t = self.take()
        if not re.match(r"[A-Za-z_]\w*$", t):
            self.fail("expected a name, found %r" % t)
        return t

    def attributes(self):
        """[a, b(x), ...] as a list of (name, argument text or None); empty where none stand."""
        if self.peek() != "[":
            return []
        self.take("[")
        attrs = []
        while True:
            key = self.name()
            value = None
            if self.peek() == "(":
                self.take("(")
                parts, depth = [], 0
                while depth or self.peek() != ")":
                    t = self.take()
                    depth += (t == "(") - (t == ")")
                    parts.append(t)
                self.take(")")
                value = "".join(parts)
            attrs.append((key, value))
            if self.peek() == "]":
                self.take("]")
                return attrs
            self.take(",")

    def file(self):
        library = None
        while self.peek() is not None:
            if self.peek() == "import":
                self.take()
                self.take()  # the file name
                self.take(";")
                continue
            attrs = self.attributes()
            if self.peek() != "library" or library:
                self.fail("expected the one library block, found %r" % self.peek())
            library = self.library(attrs)
            if self.peek() == ";":
                self.take()
        if not library:
            raise Failure("%s: no library block" % self.path)
        return library

    def library(self, attrs):
        self.take("library")
        lib = {"name": self.name(), "attrs": dict(attrs), "interfaces": [], "coclasses": [], "forward": []}
        check_attributes(self, attrs, {"uuid", "version", "lcid"}, "the library")
        self.take("{")
        while self.peek() != "}":
            if self.peek() == "importlib":
                self.take()
                self.take("(")
                self.take()
                self.take(")")
                self.take(";")
                continue
            attrs = self.attributes()
            what = self.take()
            if what == "interface" and self.peek(1) == ";":
                lib["forward"].append(self.name())
                self.take(";")
            elif what == "interface":
                lib["interfaces"].append(self.interface(attrs))
            elif what == "coclass":
                lib["coclasses"].append(self.coclass(attrs))
            else:
                self.fail("%r is not read here (only interfaces and coclasses)" % what)
            if self.peek() == ";":
                self.take()
        self.take("}")
        return lib

    def interface(self, attrs):
        itf = {"name": self.name(), "attrs": dict(attrs), "members": []}
        check_attributes(self, attrs, {"odl", "uuid", "version", "hidden", "dual", "nonextensible", "oleautomation"},
                         itf["name"])
        if "dual" not in itf["attrs"]:
            self.fail("%s is not dual: the run-time serves dual interfaces only" % itf["name"])
        self.take(":")
        base = self.name()
        if base != "IDispatch":
            self.fail("%s derives from %s: the run-time serves interfaces on IDispatch alone" % (itf["name"], base))
        self.take("{")
        while self.peek() != "}":
            itf["members"].append(self.member(itf["name"]))
        self.take("}")
        return itf

    def member(self, interface):
        attrs = self.attributes()
        line = self.where()
        if self.take() != "HRESULT":
            self.fail("a member of %s does not return HRESULT" % interface)
        name = self.name()
        where = "%s.%s" % (interface, name)
        check_attributes(self, attrs, {"id"} | set(KINDS), where)
        attrs = dict(attrs)
        if "id" not in attrs:
            self.fail("%s has no [id]" % where)
        kinds = [KINDS[k] for k in KINDS if k in attrs]
        if len(kinds) > 1:
            self.fail("%s is of more than one kind" % where)
        params = []
        self.take("(")
        while self.peek() != ")":
            params.append(self.param(where))
            if self.peek() != ")":
                self.take(",")
        self.take(")")
        self.take(";")
        try:
            dispid = int(attrs["id"], 0)
        except ValueError:
            self.fail("%s: [id(%s)] is no number" % (where, attrs["id"]))
        return {"name": name, "id": dispid, "kind": kinds[0] if kinds else "DISPATCH_METHOD", "params": params,
                "where": "%s: %s" % (line, where)}

    def param(self, where):
        attrs = self.attributes()
        check_attributes(self, attrs, {"in", "out", "retval", "optional", "defaultvalue"}, where)
        base = self.name()
        stars = 0
        while self.peek() == "*":
            self.take()
            stars += 1
        return {"attrs": dict(attrs), "base": base, "stars": stars, "name": self.name()}

    def coclass(self, attrs):
        cls = {"name": self.name(), "attrs": dict(attrs), "interfaces": []}
        check_attributes(self, attrs, {"uuid", "version"}, cls["name"])
        self.take("{")
        while self.peek() != "}":
            flags = dict(self.attributes())
            self.take("interface")
            cls["interfaces"].append((self.name(), flags))
            self.take(";")
        self.take("}")
        return cls


def check_attributes(parser, attrs, known, subject):
    for key, _ in attrs:
        if key not in known:
            parser.fail("%s: the attribute [%s] is not read here" % (subject, key))


# --- The model ------------------------------------------------------------------------------------


def build_model(lib, path):
    """The classes in IDL order, each with its default interface and that interface's members."""
    try:
        return model_of(lib)
    except Failure as e:
        message = str(e)
        raise Failure(message if message.startswith(path + ":") else "%s: %s" % (path, message))


def model_of(lib):
    interfaces = {i["name"]: i for i in lib["interfaces"]}
    if len(interfaces) != len(lib["interfaces"]):
        raise Failure("an interface is defined twice")
    for name in lib["forward"]:
        if name not in interfaces:
            raise Failure("interface %s is declared but never defined" % name)
    classes, served = [], {}
    for cls in lib["coclasses"]:
        if len(cls["interfaces"]) != 1 or "default" not in cls["interfaces"][0][1]:
            raise Failure("coclass %s: the run-time serves one [default] interface per class" % cls["name"])
        itf = cls["interfaces"][0][0]
        if itf not in interfaces:
            raise Failure("coclass %s names interface %s, which the library does not define" % (cls["name"], itf))
        if itf in served:
            raise Failure("interface %s is the default of %s and of %s" % (itf, served[itf], cls["name"]))
        served[itf] = cls["name"]
        if "uuid" not in cls["attrs"] or "uuid" not in interfaces[itf]["attrs"]:
            raise Failure("coclass %s or its interface has no uuid" % cls["name"])
        classes.append({"name": cls["name"], "interface": itf})
    for itf in interfaces:
        if itf not in served:
            raise Failure("interface %s is no class's default interface" % itf)
    index = {c["interface"]: n for n, c in enumerate(classes)}
    for c in classes:
        c["members"] = [member_row(m, index) for m in interfaces[c["interface"]]["members"]]
        seen = set()
        for m in c["members"]:
            if (m["id"], m["kind"]) in seen:
                raise Failure("%s: another member of this kind holds DISPID %d" % (m["where"], m["id"]))
            seen.add((m["id"], m["kind"]))
    version = lib["attrs"].get("version", "0.0")
    if not re.match(r"\d+\.\d+$", version):
        raise Failure("library %s: version(%s) is not major.minor" % (lib["name"], version))
    try:
        lcid = int(lib["attrs"].get("lcid", "0"), 0)
    except ValueError:
        raise Failure("library %s: lcid(%s) is no number" % (lib["name"], lib["attrs"]["lcid"]))
    return {"library": lib["name"], "version": version.split("."), "lcid": lcid, "classes": classes}


def type_of(p, index, where, extra_stars=0):
    """(VARTYPE, by reference, class index or -1, C++ type) of a parameter, less `extra_stars`."""
    stars = p["stars"] - extra_stars
    base = p["base"]
    if base in VALUE_TYPES:
        vt, cpp = VALUE_TYPES[base]
        levels = stars
    elif base == "IDispatch" or base in index:
        vt, cpp = "VT_DISPATCH", ("IDispatch" if base == "IDispatch" else "::" + base) + "*"
        levels = stars - 1
    else:
        raise Failure("%s: parameter %s is of type %s, which the run-time does not convert" %
                      (where, p["name"], base))
    if levels not in (0, 1):
        raise Failure("%s: parameter %s: %s with %d pointers is not served" % (where, p["name"], base, p["stars"]))
    return vt, levels == 1, index.get(base, -1), cpp + "*" * levels


def member_row(m, index):
    where = m["where"]
    row = {"name": m["name"], "id": m["id"], "kind": m["kind"], "params": [], "result": "VT_EMPTY", "slot": [],
           "default": None, "where": where}
    for n, p in enumerate(m["params"]):
        attrs = p["attrs"]
        full = type_of(p, index, where)[3]
        row["slot"].append(full)
        if "retval" in attrs:
            if n != len(m["params"]) - 1 or "out" not in attrs or "in" in attrs:
                raise Failure("%s: the [out, retval] parameter must be the last, and [out] only" % where)
            row["result"] = type_of(p, index, where, extra_stars=1)[0]
            continue
        if "out" in attrs and "in" not in attrs:
            raise Failure("%s: parameter %s is [out] only, which a caller cannot pass" % (where, p["name"]))
        vt, by_ref, cls, _ = type_of(p, index, where)
        optional = "optional" in attrs
        if optional:
            default = attrs.get("defaultvalue")
            if default is None or not re.match(r"-?\d+$", default):
                raise Failure("%s: optional parameter %s needs a [defaultvalue] that is a number" % (where, p["name"]))
            if row["default"] is not None and int(default) != row["default"]:
                raise Failure("%s: the optional parameters have different defaults; the run-time gives all of a "
                              "member's one" % where)
            row["default"] = int(default)
        elif "defaultvalue" in attrs:
            raise Failure("%s: parameter %s has a [defaultvalue] but is not [optional]" % (where, p["name"]))
        elif any(q["optional"] for q in row["params"]):
            raise Failure("%s: required parameter %s after an optional one" % (where, p["name"]))
        row["params"].append({"name": p["name"], "type": vt, "by_ref": by_ref, "out": "out" in attrs,
                              "optional": optional, "class": cls})
    if len(row["params"]) > MAX_PARAMS:
        raise Failure("%s: more than %d parameters" % (where, MAX_PARAMS))
    row["required"] = sum(1 for p in row["params"] if not p["optional"])
    return row


# --- The header -----------------------------------------------------------------------------------


def cpp_bool(b):
    return "true" if b else "false"


def render(model, idl_name):
    classes = model["classes"]
    max_params = max([len(m["params"]) for c in classes for m in c["members"]] + [1])
    w = []
    w.append("// The members and classes of %s, as the run-time's member tables, the class table, the" % idl_name)
    w.append("// type-library writer and the tests read them. Written at build time by tools/idl_members.py:")
    w.append("// change the IDL, never this file.")
    w.append("#pragma once")
    w.append("")
    w.append("#include <windows.h>")
    w.append("#include <oaidl.h>")
    w.append("")
    w.append("#include <cstddef>")
    w.append("#include <iterator>")
    w.append("#include <tuple>")
    w.append("")
    w.append('#include "Tarvenix.h"')
    w.append("")
    w.append("// The C++ class serving each coclass.")
    w.append("namespace tarvenix {")
    for c in classes:
        w.append("class %s;" % c["name"])
    w.append("}  // namespace tarvenix")
    w.append("")
    w.append("namespace idl {")
    w.append("")
    w.append("/// library %s." % model["library"])
    w.append('inline constexpr const wchar_t* kLibraryName = L"%s";' % model["library"])
    w.append("inline constexpr const GUID* kLibraryId = &LIBID_%s;" % model["library"])
    w.append("inline constexpr WORD kLibraryMajor = %s, kLibraryMinor = %s;" % tuple(model["version"]))
    w.append("inline constexpr LCID kLibraryLcid = %d;" % model["lcid"])
    w.append("")
    w.append("inline constexpr unsigned kMaxParams = %d;  // of any member" % max_params)
    w.append("")
    w.append("/// A parameter a caller passes (a [retval] one is the member's result instead).")
    w.append("struct Param {")
    w.append("  const wchar_t* name;")
    w.append("  VARTYPE type;      // VT_I4 (long), VT_R4 (float), VT_BOOL, VT_BSTR, or VT_DISPATCH (an object)")
    w.append("  bool by_ref;       // the slot takes a pointer to it")
    w.append("  bool out;          // [in, out]: the operation may write it")
    w.append("  bool optional;     // may be omitted: it then takes the member's default")
    w.append("  int object_class;  // an object of a class's interface: the class's index in kClasses; else -1")
    w.append("};")
    w.append("")
    w.append("/// A member as the IDL declares it.")
    w.append("struct Member {")
    w.append("  const wchar_t* name;")
    w.append("  DISPID id;")
    w.append("  WORD kind;               // DISPATCH_METHOD, _PROPERTYGET, _PROPERTYPUT or _PROPERTYPUTREF")
    w.append("  VARTYPE result;          // of a successful call (VT_DISPATCH for any object); VT_EMPTY for none")
    w.append("  unsigned char count;     // parameters a caller passes")
    w.append("  unsigned char required;  // the leading ones that may not be omitted")
    w.append("  LONG default_value;      // what an omitted optional parameter takes ([defaultvalue])")
    w.append("  Param params[kMaxParams];")
    w.append("};")
    for n, c in enumerate(classes):
        w.append("")
        w.append("/// coclass %s, its default interface %s." % (c["name"], c["interface"]))
        w.append("struct %s {" % c["name"])
        w.append("  using Implementation = tarvenix::%s;" % c["name"])
        w.append("  using Interface = ::%s;" % c["interface"])
        w.append("  static constexpr std::size_t index = %d;  // in kClasses" % n)
        w.append('  static constexpr const wchar_t* name = L"%s";' % c["name"])
        w.append('  static constexpr const wchar_t* interface_name = L"%s";' % c["interface"])
        w.append('  static constexpr const wchar_t* prog_id = L"%s.%s";' % (model["library"], c["name"]))
        w.append("  static constexpr const CLSID* clsid = &CLSID_%s;" % c["name"])
        w.append("  static constexpr const IID* iid = &IID_%s;" % c["interface"])
        w.append("  static constexpr Member members[] = {")
        for m in c["members"]:
            params = ", ".join('{L"%s", %s, %s, %s, %s, %d}' % (p["name"], p["type"], cpp_bool(p["by_ref"]),
                                                                  cpp_bool(p["out"]), cpp_bool(p["optional"]),
                                                                  p["class"]) for p in m["params"])
            w.append('      {L"%s", %d, %s, %s, %d, %d, %d, {%s}},' %
                     (m["name"], m["id"], m["kind"], m["result"], len(m["params"]), m["required"],
                      m["default"] or 0, params))
        w.append("  };")
        w.append("  /// The parameters of each member's slot as Tarvenix.h declares them, the [retval] one last.")
        w.append("  using Slots = std::tuple<")
        w.append(",\n".join("      std::tuple<%s>" % ", ".join(m["slot"]) for m in c["members"]) + ">;")
        w.append("};")
    w.append("")
    w.append("/// A class of the library, as the class table and the tests list it.")
    w.append("struct ClassInfo {")
    w.append("  const wchar_t* name;")
    w.append("  const wchar_t* interface_name;")
    w.append("  const wchar_t* prog_id;")
    w.append("  const CLSID* clsid;")
    w.append("  const IID* iid;")
    w.append("  const Member* members;")
    w.append("  std::size_t member_count;")
    w.append("};")
    w.append("")
    w.append("template <class C>")
    w.append("constexpr ClassInfo info_of() {")
    w.append("  return {C::name, C::interface_name, C::prog_id, C::clsid, C::iid, C::members, std::size(C::members)};")
    w.append("}")
    w.append("")
    w.append("template <class... C>")
    w.append("struct ClassList {")
    w.append("  static constexpr std::size_t count = sizeof...(C);")
    w.append("};")
    w.append("")
    w.append("/// The classes in the order of the type library (each class's interface right before it).")
    w.append("using Classes = ClassList<%s>;" % ", ".join(c["name"] for c in classes))
    w.append("inline constexpr std::size_t kClassCount = Classes::count;")
    w.append("inline constexpr ClassInfo kClasses[] = {%s};" % ", ".join("info_of<%s>()" % c["name"] for c in classes))
    w.append("")
    w.append("}  // namespace idl")
    return "\n".join(w) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: idl_members.py IDL HEADER\n")
        return 2
    idl, header = argv[1], argv[2]
    try:
        with open(idl, encoding="utf-8") as f:
            text = f.read()
        name = os.path.join(os.path.basename(os.path.dirname(idl)), os.path.basename(idl))
        model = build_model(Parser(preprocess(text, name), name).file(), name)
        out = render(model, name)
    except (Failure, OSError) as e:
        sys.stderr.write("idl_members: %s\n" % e)
        return 1
    with open(header + ".tmp", "w", encoding="utf-8", newline="\n") as f:
        f.write(out)
    os.replace(header + ".tmp", header)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
