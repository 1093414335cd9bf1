/*
 * Checks how a run that cannot go on ends: its exit status, its line on standard output and what
 * the emulated host logs. The runs happen in a child process, since fatal ends the process it is
 * called in. One test drives doorrun through an upload up to a failed spawn; the other calls fatal
 * directly with each status.
 */
#include "nimbrel.h"

#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive.h"
#include "testutil.h"

namespace {

using sv = std::vector<std::string>;

int fulltable(pid_t *, const char *, const posix_spawn_file_actions_t *,
    char *const[], char *const[])
{
	return EAGAIN;
}

// The run inside a child of the test, so that its fatal ends can be seen
// and its spawner replaced.
TEST(Doorrun, NoChildProcessEndsWithStatusOneAndNoCloseRequest)
{
	tmpdir dir;
	writefile(dir / "readme.txt", "readme\n");
	runopts o;
	o.dir = dir.path;
	runcmd({"/usr/bin/zip", "-qq", "up.zip", "readme.txt"}, o);
	writefile(dir / "ad.txt.tpl", "ad\n");
	// Four header lines, then five sections, each closed by "~"; the second and third are empty.
	writefile(dir / "c.cfg",
	    "yes\nyes\nad.txt\nfree\nhi\n~\n~\n~\n" + (dir / "ad.txt.tpl") +
		"\n~\nline\n~\n");
	emucfg c;
	c.node = uniquenode();
	// Without a name ending in .zip, doorrun would skip the configuration and never reach the
	// spawner.
	c.strvals[129] = "up.zip";
	sv log;
	runresult r = runinchild(
	    [&] {
		    spawner = fulltable;
		    std::string cfg = dir / "c.cfg";
		    char *argv[] = {(char *)"bnimbrel", (char *)c.node.c_str(),
			(char *)cfg.c_str(), nullptr};
		    return doorrun(3, argv);
	    },
	    c, o, &log);
	EXPECT_EQ(r.status, exitfork);
	EXPECT_EQ(r.out, "*unf* her findes ingen gaffel :)\n");
	EXPECT_EQ(log,
	    (sv{"changestatus str=\"Nimbrel: Loading\"",
		"value 103 get -> \"\"", "value 104 get -> \"\"",
		"value 129 get -> \"up.zip\"", "sendstring str=\"hi\\n\"",
		"changestatus str=\"Nimbrel: Arc Add\"",
		"changestatus str=\"Nimbrel: Diz Add\""}));
	// The files made for zip do not stay behind.
	EXPECT_EQ(listdir(dir.path),
	    (sv{"ad.txt.tpl", "c.cfg", "readme.txt", "up.zip"}));
	EXPECT_EQ(zipnames(dir / "up.zip"), (sv{"readme.txt"}));
}

TEST(Doorrun, FatalEnds)
{
	struct {
		int status;
		std::string out;
		sv log; // what the host sees of the end
	} cases[] = {
	    {exitnocfg, "gawd, ingen .cfg fundet\n", {"close"}},
	    {exitbadcfg, "m00h, error in .cfg, please tell sysop!\n", {}},
	    {exitfork, "*unf* her findes ingen gaffel :)\n", {}},
	    {exitnomem, "bnimbrel: out of memory\n", {}},
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.status);
		emucfg c;
		c.node = uniquenode();
		sv log;
		runresult r = runinchild(
		    [&]() -> int {
			    // exit destroys no locals, so a logged close comes from fatal itself, which sends
			    // it for exitnocfg alone.
			    linkhandle d(c.node);
			    fatal(k.status, d);
		    },
		    c, runopts(), &log);
		EXPECT_EQ(r.status, k.status);
		EXPECT_EQ(r.out, k.out);
		EXPECT_EQ(log, k.log);
	}
}

} // namespace
