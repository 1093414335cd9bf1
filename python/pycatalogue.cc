// pycatalogue: writes the Python package's request table and methods,
// python/libdd/_catalogue.py, from the library's own table (catalogue.h),
// so that the package's codes, names, ctypes signatures and the method of
// each request, its arguments and the form of its result, are the
// library's. The test Python.Catalogue compares its output with the file
// in the tree.

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "catalogue.h"
#include "dd.hpp"
#include "version.h"

// dd.hpp names the same value codes as the table.
static_assert(sizeof dd_values / sizeof dd_values[0] == 3, "three values");
static_assert(dd_values[0].code == (int)dd::value::username);
static_assert(dd_values[1].code == (int)dd::value::location);
static_assert(dd_values[2].code == (int)dd::value::uploaded);

// The names of the fields, as the manuals say them.
static const struct {
	int bit;
	const char *name, *where;
} fieldnames[] = {{dd_fstr, "str", "str"}, {dd_fdata1, "data1", "data1"},
    {dd_fdata2, "data2", "data2"}, {dd_fstr2, "str2", "offset 74"}};

static std::string where(int field)
{
	std::string s;
	for (const auto &f : fieldnames)
		if (field & f.bit)
			s += std::string(s.empty() ? "" : " and ") + f.where;
	return s;
}

static void fields(int f)
{
	printf("(");
	for (const auto &n : fieldnames)
		if (f & n.bit)
			printf("\"%s\", ", n.name);
	printf(")");
}

static const char *returns(dd_returns r)
{
	switch (r) {
	case dd_rdata1: return "data1";
	case dd_rkey: return "key";
	case dd_rexchange: return "exchange";
	case dd_rone: return "one";
	case dd_rpair: return "pair";
	}
	return "";
}

static std::string upper(const char *s)
{
	std::string u;
	for (; *s; s++)
		u += *s >= 'a' && *s <= 'z' ? (char)(*s - 'a' + 'A') : *s;
	return u;
}

// Words wrapped to the module's 79 columns behind indent, the lines
// after the first indented by more.
static std::string wrap(const std::string &text, size_t indent, size_t more)
{
	const size_t width = 79;
	std::string out, line(indent, ' ');
	size_t at = 0, start = line.size();
	while (at < text.size()) {
		size_t end = text.find(' ', at);
		if (end == std::string::npos)
			end = text.size();
		std::string word = text.substr(at, end - at);
		if (line.size() > start &&
		    line.size() + 1 + word.size() > width) {
			out += line + "\n";
			line = std::string(indent + more, ' ');
			start = line.size();
		}
		line += (line.size() > start ? " " : "") + word;
		at = end + 1;
	}
	return out + line;
}

// A docstring: its summary, one paragraph per argument, and the result.
static void docstring(const std::string &summary,
    const std::vector<std::string> &args, const std::string &result)
{
	// Appended piece by piece: GCC 12 at -O3 misreads a literal
	// prepended to a string as an overlapping copy.
	std::string quoted = "\"\"\"";
	quoted += summary;
	std::string doc = wrap(quoted, 8, 0).substr(8);
	if (!args.empty())
		doc += '\n';
	for (const std::string &a : args) {
		doc += '\n';
		doc += wrap(a, 8, 4);
	}
	if (!result.empty()) {
		doc += "\n\n";
		doc += wrap(result, 8, 0);
	}
	printf("        %s\"\"\"\n", doc.c_str());
}

// The letters of SIGNATURES for an argument.
static const char *letter(dd_argkind k)
{
	switch (k) {
	case dd_anone: return "";
	case dd_atext:
	case dd_abuffer: return "S";
	case dd_aint:
	case dd_aflags: return "I";
	case dd_apair:
	case dd_afilled: return "R";
	}
	return "";
}

// A numbered request's method: its parameters, what it is in the fields,
// and the form of its result, from its row.
static void method(const dd_reqinfo &r)
{
	bool typed = false;
	std::string params = "self", args;
	std::vector<std::string> doc;
	for (const dd_arginfo &a : r.args) {
		if (a.kind == dd_anone || a.kind == dd_afilled)
			continue;
		std::string conv = a.name;
		switch (a.kind) {
		case dd_anone:
		case dd_afilled: break;
		case dd_atext:
			params += std::string(", ") + a.name + ": Text";
			// The first of two texts has less room.
			conv = std::string(
				   r.fields & dd_fstr2 && a.field == dd_fstr
				       ? "self._first("
				       : "self._text(") +
			    a.name + ")";
			break;
		case dd_abuffer:
			typed = true;
			params += std::string(", ") + a.name + ": Text";
			conv = std::string("self._question(") + a.name + ")";
			break;
		case dd_aint:
			params += std::string(", ") + a.name + ": int";
			break;
		case dd_aflags:
			params += std::string(", ") + a.name + ": int = 0";
			break;
		case dd_apair:
			params +=
			    std::string(", ") + a.name + ": Tuple[int, int]";
			conv = std::string("self._sendpair(") + a.name + ")";
			break;
		}
		args += ", " + conv;
		doc.push_back(std::string(a.name) + " -- in " + where(a.field) +
		    ": " + a.what +
		    (a.kind == dd_aflags ? " (0 when left out)" : ""));
	}
	const char *form = "_int", *type = "int";
	std::string result = "Returns the answer's data1.";
	switch (r.returns) {
	case dd_rdata1: break;
	case dd_rkey:
		form = "_key";
		type = "Key";
		result =
		    "Returns the key, a Key: the answer's data1 as an int, "
		    "the key's code (Enter is 13), and its char.";
		break;
	case dd_rexchange:
	case dd_rone:
		form = "_none";
		type = "None";
		result = "Returns None once the host has answered.";
		break;
	case dd_rpair:
		form = "_pair";
		type = "Pair";
		result = "Returns the Pair, each number the low 16 bits of its "
			 "field.";
		break;
	}
	if (typed) {
		form = "_typed";
		type = "Typed";
		result =
		    "Returns Typed: the answer's data1 and the text typed.";
	}
	printf("\n    def %s(%s) -> %s:\n", r.name, params.c_str(), type);
	docstring("Request " + std::to_string(r.code) + ", " + r.title + ".",
	    doc, result);
	std::string call = std::string(strcmp(type, "None") ? "return " : "") +
	    "self." + form + "(\"dd_" + r.name + "\"";
	if (8 + call.size() + args.size() + 1 > 79)
		call += ",\n" + std::string(8 + call.find('(') + 1, ' ') +
		    args.substr(2);
	else
		call += args;
	printf("        %s)\n", call.c_str());
}

// A value request's method.
static void valuemethod(const dd_valuereq &v)
{
	static const struct {
		const char *what, *field, *type, *letter, *result;
	} kinds[] = {
	    {"string", "str", "Text", "S", "the answer's text"},
	    {"int", "data2", "int", "I", "the answer's data1"},
	    {"64-bit", "ldata", "int", "L", "the answer's ldata"},
	};
	const auto &k = kinds[v.kind];
	if (v.set) {
		const char *name = v.kind == dd_vstr ? "text" : "value";
		printf("\n    def %s(self, code: int, %s: %s) -> None:\n",
		    v.name, name, k.type);
		docstring(std::string("Sets the host's ") + k.what +
			" value code: code in command, 1 in data1, " + name +
			" in " + k.field + ".",
		    {}, "");
		// The string functions take the code last.
		if (v.kind == dd_vstr)
			printf("        self._none(\"dd_%s\", "
			       "self._text(text), "
			       "code)\n",
			    v.name);
		else
			printf("        self._none(\"dd_%s\", code, value)\n",
			    v.name);
		return;
	}
	printf("\n    def %s(self, code: int) -> %s:\n", v.name,
	    v.kind == dd_vstr ? "str" : "int");
	docstring(std::string("The host's ") + k.what + " value code" +
		(v.kind == dd_vstr ? " (Value.USERNAME and the others)" : "") +
		": code in command, 0 in data1.",
	    {}, std::string("Returns ") + k.result + ".");
	printf("        return self.%s(\"dd_%s\", code)\n",
	    v.kind == dd_vstr ? "_strval" : "_int", v.name);
}

// The signatures of the value functions: the result, then the arguments
// after the link.
static void valuesignature(const dd_valuereq &v)
{
	const char *res = v.set ? "I"
	    : v.kind == dd_vstr ? "P"
	    : v.kind == dd_vint ? "I"
				: "L";
	const char *args = v.kind == dd_vstr ? "SI"
	    : !v.set                         ? "I"
	    : v.kind == dd_vint              ? "II"
					     : "IL";
	printf("    \"dd_%s\": (\"%s\", \"%s\"),\n", v.name, res, args);
}

// What a Link gives the methods: the conversions of their arguments and
// the exchange, with each form of its result.
static const char *hooks[] = {
    "_text(self, text: Text) -> bytes",
    "_first(self, text: Text) -> bytes",
    "_question(self, text: Text) -> object",
    "_sendpair(self, pair: Tuple[int, int]) -> object",
    "_none(self, function: str, *args: object) -> None",
    "_int(self, function: str, *args: object) -> int",
    "_key(self, function: str, *args: object) -> Key",
    "_typed(self, function: str, *args: object) -> Typed",
    "_pair(self, function: str) -> Pair",
    "_strval(self, function: str, code: int) -> str",
};

int main()
{
	printf("# The library's request table and the methods of its "
	       "requests,\n"
	       "# written by pycatalogue from libdd/catalogue.h: do not edit.\n"
	       "# Python.Catalogue fails when they differ; rewrite it with\n"
	       "#   build/pycatalogue >python/libdd/_catalogue.py\n"
	       "\n"
	       "from __future__ import annotations\n"
	       "\n"
	       "import enum\n"
	       "from typing import TYPE_CHECKING, Tuple\n"
	       "\n"
	       "if TYPE_CHECKING:\n"
	       "    from . import Key, Pair, Text, Typed\n"
	       "\n"
	       "VERSION = \"%s\"\n"
	       "MSGSIZE = %d\n"
	       "STRSIZE = %d\n"
	       "STRMAX = %d\n"
	       "FINDMAX = %d\n"
	       "STR2AT = %d\n"
	       "\n"
	       "# code, name, the fields it fills besides command, what it "
	       "returns\n"
	       "REQUESTS = (\n",
	    NIMBREL_VERSION, DD_MSGSIZE, DD_STRSIZE, DD_STRMAX, DD_FINDMAX,
	    (int)dd_str2at);
	for (const dd_reqinfo &r : dd_catalogue) {
		printf("    (%d, \"%s\", ", r.code, r.name);
		fields(r.fields);
		printf(", \"%s\"),\n", returns(r.returns));
	}
	printf(")\n\n# code, name, what it is\nVALUES = (\n");
	for (const dd_valueinfo &v : dd_values)
		printf("    (%d, \"%s\", \"%s\"),\n", v.code, v.name, v.what);
	printf(")\n\n"
	       "# Each request's function in dd.h: its result and its "
	       "arguments after the\n"
	       "# link, as ctypes takes them (I an int, L a 64-bit int, S a "
	       "text, P a\n"
	       "# pointer, R a pair; \"\" nothing).\n"
	       "SIGNATURES = {\n");
	for (const dd_reqinfo &r : dd_catalogue) {
		std::string args;
		for (const dd_arginfo &a : r.args)
			args += letter(a.kind);
		printf("    \"dd_%s\": (\"%s\", \"%s\"),\n", r.name,
		    r.returns == dd_rpair ? "" : "I", args.c_str());
	}
	for (const dd_valuereq &v : dd_valuerequests)
		valuesignature(v);
	printf("}\n\n\nclass Request(enum.IntEnum):\n"
	       "    \"\"\"The numbered requests' codes, from the library's "
	       "table: Link has\n"
	       "    one method of each one's name, lower-case.\"\"\"\n\n");
	for (const dd_reqinfo &r : dd_catalogue)
		printf("    %s = %d\n", upper(r.name).c_str(), r.code);
	printf("\n\nclass Value(enum.IntEnum):\n"
	       "    \"\"\"The host's value codes that doors commonly read; "
	       "any other code\n"
	       "    may be given as a plain int.\"\"\"\n\n");
	for (const dd_valueinfo &v : dd_values)
		printf("    %s = %d  # %s\n", upper(v.name).c_str(), v.code,
		    v.what);
	printf("\n\nclass Requests:\n"
	       "    \"\"\"A method for each request of the library's table: "
	       "its arguments\n"
	       "    travel in the fields its docstring names, and every one "
	       "raises\n"
	       "    LinkError when the host does not answer whole. Link "
	       "gives what the\n"
	       "    methods need (below).\"\"\"\n");
	for (const char *h : hooks)
		printf("\n    def %s:\n        raise NotImplementedError\n", h);
	for (const dd_reqinfo &r : dd_catalogue)
		method(r);
	for (const dd_valuereq &v : dd_valuerequests)
		valuemethod(v);
	return 0;
}
