// pycatalogue: writes the Python module's request table,
// python/libdd/_catalogue.py, from the library's own (catalogue.h), so
// that the module's codes, names and fields are the library's. The test
// Python.Catalogue compares its output with the file in the tree.

#include <stdio.h>

#include "catalogue.h"
#include "dd.hpp"

// dd.hpp names the same value codes as the table.
static_assert(sizeof dd_values / sizeof dd_values[0] == 3, "three values");
static_assert(dd_values[0].code == (int)dd::value::username);
static_assert(dd_values[1].code == (int)dd::value::location);
static_assert(dd_values[2].code == (int)dd::value::uploaded);

static void fields(int f)
{
	static const struct {
		int bit;
		const char *name;
	} names[] = {{dd_fstr, "str"}, {dd_fdata1, "data1"},
	    {dd_fdata2, "data2"}, {dd_fstr2, "str2"}};
	printf("(");
	for (const auto &n : names)
		if (f & n.bit)
			printf("\"%s\", ", n.name);
	printf(")");
}

static const char *returns(dd_returns r)
{
	switch (r) {
	case dd_rdata1: return "data1";
	case dd_rexchange: return "exchange";
	case dd_rone: return "one";
	case dd_rpair: return "pair";
	}
	return "";
}

static void upper(const char *s)
{
	for (; *s; s++)
		putchar(*s >= 'a' && *s <= 'z' ? *s - 'a' + 'A' : *s);
}

int main()
{
	printf("# The library's request table, written by pycatalogue from\n"
	       "# libdd/catalogue.h: do not edit. Python.Catalogue fails when\n"
	       "# they differ; rewrite it with\n"
	       "#   build/pycatalogue >python/libdd/_catalogue.py\n"
	       "\n"
	       "import enum\n"
	       "\n"
	       "MSGSIZE = %d\n"
	       "STRSIZE = %d\n"
	       "STRMAX = %d\n"
	       "FINDMAX = %d\n"
	       "STR2AT = %d\n"
	       "\n"
	       "# code, name, the fields it fills besides command, what it "
	       "returns\n"
	       "REQUESTS = (\n",
	    DD_MSGSIZE, DD_STRSIZE, DD_STRMAX, DD_FINDMAX, (int)dd_str2at);
	for (const dd_reqinfo &r : dd_catalogue) {
		printf("    (%d, \"%s\", ", r.code, r.name);
		fields(r.fields);
		printf(", \"%s\"),\n", returns(r.returns));
	}
	printf(")\n\n# code, name, what it is\nVALUES = (\n");
	for (const dd_valueinfo &v : dd_values)
		printf("    (%d, \"%s\", \"%s\"),\n", v.code, v.name, v.what);
	printf(")\n\n\nclass Request(enum.IntEnum):\n"
	       "    \"\"\"The numbered requests' codes, from the library's "
	       "table: Link has\n"
	       "    one method of each one's name, lower-case.\"\"\"\n\n");
	for (const dd_reqinfo &r : dd_catalogue) {
		printf("    ");
		upper(r.name);
		printf(" = %d\n", r.code);
	}
	printf("\n\nclass Value(enum.IntEnum):\n"
	       "    \"\"\"The host's value codes that doors commonly read; "
	       "any other code\n"
	       "    may be given as a plain int.\"\"\"\n\n");
	for (const dd_valueinfo &v : dd_values) {
		printf("    ");
		upper(v.name);
		printf(" = %d  # %s\n", v.code, v.what);
	}
	return 0;
}
