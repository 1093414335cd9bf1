#include "userside.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "io.h"

namespace {

// The tables set moments minutes in the past of a clock that starts at
// boot, and a wait that began at 0 means none: a machine just started
// has no such past.
bool clockhaspast(long long ms)
{
	return dd_nowms() > ms + 1000;
}

// A caller's limits as a look at the user's side judges them, each
// moment set relative to now (a minute of idle time, so that nothing
// here depends on how fast the test runs).
TEST(UserSide, TheCallersLimits)
{
	const long long idle = 60000, none = -1;
	if (!clockhaspast(2 * idle))
		GTEST_SKIP() << "the machine started under two minutes ago";
	struct {
		const char *what;
		long long waited;     // the wait for a key began this long ago
		long long keyago;     // the last key came this long ago
		long long endsin;     // the time left ends in this (none)
		usercause cause;      // userstays: not cut
		long long lookin;     // when the side is looked at next (none)
		bool sending = false; // the door's text waits for the caller
	} rows[] = {
	    {"a wait as long as the idle time", idle, 2 * idle, none, useridle,
		none},
	    {"a key within the idle time", 2 * idle, 1000, none, userstays,
		idle - 1000},
	    {"a wait shorter than the idle time", 1000, 2 * idle, none,
		userstays, idle - 1000},
	    {"no key awaited, the last long ago", none, 2 * idle, none,
		userstays, none},
	    {"the time left is over, the door asking nothing of the caller",
		none, 2 * idle, 0, userstays, none},
	    {"the time left is over while its text waits for the caller", none,
		2 * idle, 0, usertime, none, true},
	    {"the time left is over while a key is awaited", 1000, 1000, 0,
		usertime, none},
	    {"the time left ends first", 1000, 1000, 5000, userstays, 5000},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		emuuser u;
		userstart(&u, sv[0], sv[0], tnplain);
		u.remote = true;
		long long now = dd_nowms();
		u.idlems = idle;
		u.waitfrom = r.waited == none ? 0 : now - r.waited;
		u.lastkey = now - r.keyago;
		u.endat = r.endsin == none ? 0 : now + r.endsin;
		u.sending = r.sending;
		emuwait w;
		userwatch(&u, &w);
		EXPECT_EQ(u.cause, r.cause);
		EXPECT_EQ(w.cut, r.cause != userstays);
		EXPECT_EQ(w.sideat, r.lookin == none ? 0 : now + r.lookin);
		close(sv[0]);
		close(sv[1]);
	}
}

// One key that comes as the idle time ends keeps the caller.
TEST(UserSide, AKeyRestartsTheIdleTime)
{
	if (!clockhaspast(60000))
		GTEST_SKIP() << "the machine started under a minute ago";
	int sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	emuuser u;
	userstart(&u, sv[0], sv[0], tnplain);
	u.remote = true;
	u.idlems = 60000;
	u.waitfrom = u.lastkey = dd_nowms() - 60000;
	emuwait w;
	userwatch(&u, &w);
	ASSERT_TRUE(w.cut); // the idle time is over, with no key
	w.cut = false;
	u.cause = userstays;
	ASSERT_EQ(dd_writeall(sv[1], "k", 1), 0);
	long long before = dd_nowms();
	w.look(POLLIN);
	EXPECT_EQ(u.keys, "k");
	EXPECT_FALSE(w.cut);
	EXPECT_EQ(u.cause, userstays);
	EXPECT_GE(w.sideat, before + 60000);
	close(sv[0]);
	close(sv[1]);
}

} // namespace

namespace {

// A remote caller's lines end in CR LF, whatever the door sent, however
// its text is cut into requests; a lone CR stays (as CR NUL on telnet).
TEST(UserSide, ARemoteCallersLinesEndInCrLf)
{
	struct {
		tnmode mode;
		std::vector<std::string> texts;
		std::string wire;
	} rows[] = {
	    {tnplain, {"a\nb\r\nc\rd\n"}, "a\r\nb\r\nc\rd\r\n"},
	    {tnplain, {"a\r", "\nb\n", "\n"}, "a\r\nb\r\n\r\n"},
	    {tnkeep, {"a\nb\r\nc\r"}, std::string("a\r\nb\r\nc\r\0", 9)},
	};
	for (auto &r : rows) {
		int sv[2];
		ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
		emuuser u;
		userstart(&u, sv[0], sv[0], r.mode);
		u.remote = u.socket = true;
		emuwait w;
		for (const std::string &t : r.texts)
			EXPECT_TRUE(usersend(&u, t, &w));
		char buf[256];
		ssize_t n = read(sv[1], buf, sizeof buf);
		EXPECT_EQ(dd_quote(std::string(buf, n > 0 ? (size_t)n : 0)),
		    dd_quote(r.wire));
		close(sv[0]);
		close(sv[1]);
	}
}

} // namespace
