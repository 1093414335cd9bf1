// bnimbrel: adds an advertisement and a description line to a zip upload.

#include <new>

#include "nimbrel.h"

int main(int argc, char **argv)
{
	try {
		return doorrun(argc, argv);
	} catch (const std::bad_alloc &) {
		fatal(exitnomem, nullptr);
	}
}
