// bnimbrel-check: explains what the door makes of a configuration file.

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "check.h"
#include "version.h"

static const char usagetext[] =
    "usage: bnimbrel-check [--upload NAME] [--user NAME] [--location "
    "TEXT]\n"
    "                      [--node NODE] [--size BYTES] [--workdir "
    "DIR] CFGFILE\n"
    "       bnimbrel-check --description ARCHIVE\n";

// It never returns, so main needs no return after calling it. The text goes to stderr here, while
// --help prints the same text to stdout and ends with 0.
[[noreturn]] static void usage()
{
	fputs(usagetext, stderr);
	exit(checkusage);
}

int main(int argc, char **argv)
{
	// Each long option yields a letter that the switch below handles; V and D are missing from the
	// short string, so --version and --description have no short form. The row of nulls ends the
	// table for getopt_long.
	static const option longs[] = {
	    {"upload", required_argument, nullptr, 'f'},
	    {"user", required_argument, nullptr, 'u'},
	    {"location", required_argument, nullptr, 'l'},
	    {"node", required_argument, nullptr, 'n'},
	    {"size", required_argument, nullptr, 's'},
	    {"workdir", required_argument, nullptr, 'w'},
	    {"help", no_argument, nullptr, 'h'},
	    {"version", no_argument, nullptr, 'V'},
	    {"description", no_argument, nullptr, 'D'},
	    {nullptr, 0, nullptr, 0},
	};
	// Left at its defaults unless an option sets a field: the comparison with a fresh checkopts{}
	// is how --description refuses the sample's options.
	checkopts o;
	bool description = false;
	int c;
	while ((c = getopt_long(argc, argv, "f:u:l:n:s:w:h", longs, nullptr)) !=
	    -1) {
		switch (c) {
		case 'f': o.upload = optarg; break;
		case 'u': o.user = optarg; break;
		case 'l': o.location = optarg; break;
		case 'n': o.node = optarg; break;
		case 's': o.size = optarg; break;
		case 'w': o.workdir = optarg; break;
		case 'D': description = true; break;
		case 'h':
			fputs(usagetext, stdout);
			puts("See bnimbrel-check(1).");
			return 0;
		case 'V':
			printf("bnimbrel-check (Nimbrel) %s\n",
			    NIMBREL_VERSION);
			return 0;
		default: usage();
		}
	}
	// The sample's options have no meaning for --description.
	if (optind != argc - 1 || (description && !(o == checkopts{})))
		usage();
	// Run only once the command line has its single operand; an empty string means no complaint.
	std::string bad = badoption(o);
	if (!bad.empty()) {
		fprintf(stderr, "bnimbrel-check: %s\n", bad.c_str());
		return checkusage;
	}
	try {
		if (description)
			return checkdescription(argv[optind], stdout, stderr);
		return checkconfig(argv[optind], o, stdout);
	} catch (const std::bad_alloc &) {
		// A file far larger than a configuration: the door may still
		// run it, given the memory, but it cannot be explained here.
		fflush(stdout);
		// stdout was flushed first, so what was already explained comes before this line where
		// both streams go to one place.
		fputs("bnimbrel-check: out of memory\n", stderr);
		return checknomem;
	}
}
