// The built door doing its whole job on real archives, as the host runs it.

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hostrun.h"
#include "testutil.h"

namespace {

using sv = std::vector<std::string>;

TEST_F(hostrun, WholeJob)
{
	struct stat st;
	ASSERT_EQ(stat((dir / "up.zip").c_str(), &st), 0);
	std::string fs = std::to_string(st.st_size);
	runresult r = run();
	EXPECT_EQ(r.status, 68);
	EXPECT_EQ(r.out, "");
	ASSERT_EQ(log.size(), 10u);
	EXPECT_EQ(sv(log.begin() + 4, log.end()), (sv{
	    "sendstring str=\"Hi Jane Doe  |\\n\"",
	    "changestatus str=\"Nimbrel: Arc Add\"",
	    "sendstring str=\"arc up.zip\\n\"",
	    "changestatus str=\"Nimbrel: Diz Add\"",
	    "sendstring str=\"diz " + fs + "\\n\"",
	    "close"}));
	std::string zip = this->zip();
	EXPECT_EQ(zipnames(zip), (sv{"file_id.diz", "readme.txt", "ad.txt"}));
	std::string ad = zipentry(zip, "ad.txt");
	// "@NODE>03" cuts the test's long node text to three characters.
	std::string head = "Jane Doe|Springfield|up.zip|" + fs + "|" + host.node.substr(0, 3) + "|";
	EXPECT_EQ(ad.substr(0, head.size()), head);
	EXPECT_TRUE(::testing::internal::RE::FullMatch(ad.substr(head.size()),
	    "[0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\|[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\|[0-9][0-9]:[0-9][0-9]\n"))
	    << ad;
	EXPECT_EQ(zipentry(zip, "file_id.diz"), "ORIGINAL\n+ Jane Doe on node " + host.node + " +\n");
	EXPECT_EQ(zipentry(zip, "readme.txt"), "readme\n");
	EXPECT_EQ(listdir(dir.path), (sv{".packtmp", "up.zip"}));
}

TEST_F(hostrun, NoChildProcessGivesStatusOne)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to run the door as another user";
	chmod(dir.path.c_str(), 0777);
	chmod(etc.path.c_str(), 0755);
	chmod((dir / "up.zip").c_str(), 0666);
	chmod((dir / ".packtmp").c_str(), 0777);
	runopts o;
	// A user of its own: the limit counts every process of the user.
	o.uid = 65533;
	o.nofork = true;
#ifdef NIMBREL_SANITIZED
	setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the leak check needs a process
#endif
	runresult r = run(o);
#ifdef NIMBREL_SANITIZED
	unsetenv("ASAN_OPTIONS");
#endif
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "*unf* her findes ingen gaffel :)\n");
	ASSERT_FALSE(log.empty());
	EXPECT_NE(log.back(), "close"); // ends without a close request
}

} // namespace
