// bnimbrel: adds an advertisement and a description line to a zip upload.

#include <stdio.h>

#include <new>

#include "nimbrel.h"

int main(int argc, char **argv)
{
	try {
		return doorrun(argc, argv);
	} catch (const std::bad_alloc &) {
		fputs("bnimbrel: out of memory\n", stdout);
		return exitnomem;
	}
}
