#include "dd.hpp"

#include <functional>
#include <map>
#include <type_traits>

#include <gtest/gtest.h>

#include "catalogue.h"
#include "testutil.h"

namespace {

static_assert(!std::is_copy_constructible_v<dd::link>);
static_assert(std::is_nothrow_move_constructible_v<dd::link>);

TEST(Cpp, LinkOpensAnswersAndCloses)
{
	emucfg c;
	c.node = uniquenode();
	c.strvals[103] = "Jane Doe";
	c.strvals[104] = "Springfield, IL";
	c.strvals[129] = std::string(299, 'u');
	c.intvals[200] = -3;
	c.lintvals[201] = (1LL << 40) + 1;
	c.answers[DD_PROMPT].hasstr = true;
	c.answers[DD_PROMPT].str = "typed text";
	c.answers[DD_PROMPT].hasdata1 = true;
	c.answers[DD_PROMPT].data1 = 10;
	c.answers[DD_HOTKEY].hasdata1 = true;
	c.answers[DD_HOTKEY].data1 = 'y';
	c.answers[DD_GETLPRS].hasdata1 = c.answers[DD_GETLPRS].hasdata2 = true;
	c.answers[DD_GETLPRS].data1 = 5;
	c.answers[DD_GETLPRS].data2 = 7;
	emuthread emu(c);
	dd::link l(c.node);
	ASSERT_TRUE(l);
	EXPECT_TRUE(l.status("Cpp door").answered());
	EXPECT_EQ(l.getstr(dd::value::username).value, "Jane Doe");
	EXPECT_EQ(l.getstr(dd::value::location).value, "Springfield, IL");
	EXPECT_EQ(l.getstr(dd::value::uploaded).value, std::string(299, 'u'));
	EXPECT_EQ(l.getint(200).value, -3);
	EXPECT_EQ(l.getlint(201).value, (1LL << 40) + 1);
	dd::reply<dd::typed> t = l.prompt("Your name? ", 30, 0);
	EXPECT_TRUE(t);
	EXPECT_EQ(t.value.text, "typed text");
	EXPECT_EQ(t.value.data1, 10);
	EXPECT_EQ(l.hotkey(0).value, 'y');
	dd::reply<dd::pair> p = l.getlprs();
	EXPECT_EQ(p.value.first, 5);
	EXPECT_EQ(p.value.second, 7);
	EXPECT_TRUE(l.send(std::string(700, 's')).answered()); // three pieces
	EXPECT_EQ(l.findfilestolist(std::string(49, 'f'), "x").exchange, -1);
	dd::link moved = std::move(l);
	EXPECT_FALSE(l);
	EXPECT_TRUE(moved.close().answered());
	std::vector<std::string> t2 = emu.transcript();
	ASSERT_EQ(t2.size(), 13u);
	EXPECT_EQ(t2[0], "changestatus str=\"Cpp door\"");
	EXPECT_EQ(t2[2], "value 104 get -> \"Springfield, IL\"");
	EXPECT_EQ(t2[6],
	    "prompt data1=30 data2=0 str=\"Your name? \" -> \"typed text\"");
	EXPECT_EQ(t2.back(), "close");
}

TEST(Cpp, RepliesTellAnUnansweredRequest)
{
	// The host closes at the second request: everything after it goes
	// unanswered, and the replies say so.
	emucfg c;
	c.node = uniquenode();
	c.strvals[103] = "Jane";
	c.closeat = 2;
	emuthread emu(c);
	dd::link l(c.node);
	ASSERT_TRUE(l);
	EXPECT_TRUE(l.getstr(103));
	dd::reply<std::string> s = l.getstr(103);
	EXPECT_FALSE(s);
	EXPECT_EQ(s.value, "");
	dd::reply<int> k = l.hotkey(42);
	EXPECT_FALSE(k);
	EXPECT_EQ(k.value, 42); // data1 as it went out
	EXPECT_EQ(l.close().exchange, 0);
}

// What a request gave: its value, as a number or a text (a prompt has
// both), and its exchange.
struct got {
	long long value;
	std::string text;
	int exchange;
};
got of(const dd::reply<void> &r)
{
	return {0, "", r.exchange};
}
got of(const dd::reply<int> &r)
{
	return {r.value, "", r.exchange};
}
got of(const dd::reply<int64_t> &r)
{
	return {r.value, "", r.exchange};
}
got of(const dd::reply<std::string> &r)
{
	return {0, r.value, r.exchange};
}
got of(const dd::reply<dd::typed> &r)
{
	return {r.value.data1, r.value.text, r.exchange};
}
got of(const dd::reply<dd::pair> &r)
{
	return {r.value.first << 16 | r.value.second, "", r.exchange};
}

const dd::pair onetwo = {1, 2};

// Every member that makes a request, and what it gives on a link that is
// not open: the value of an unanswered request, the request's own data1
// where it sets one.
struct member {
	const char *name;
	std::function<got(dd::link &)> request;
	long long value;
	std::string text;
};

std::vector<member> members()
{
	return {
	    {"close", [](dd::link &l) { return of(l.close()); }, 0, ""},
	    {"send", [](dd::link &l) { return of(l.send("hi")); }, 0, ""},
	    {"status", [](dd::link &l) { return of(l.status("s")); }, 0, ""},
	    {"prompt",
		[](dd::link &l) { return of(l.prompt("Name? ", 30, 2)); }, 30,
		"Name? "},
	    {"hotkey", [](dd::link &l) { return of(l.hotkey(7)); }, 7, ""},
	    {"typefile", [](dd::link &l) { return of(l.typefile("f", 3)); }, 3,
		""},
	    {"flagsingle", [](dd::link &l) { return of(l.flagsingle("f", 4)); },
		4, ""},
	    {"findusername",
		[](dd::link &l) { return of(l.findusername("Jane")); }, 0, ""},
	    {"system", [](dd::link &l) { return of(l.system("c", 5)); }, 0, ""},
	    {"docmd", [](dd::link &l) { return of(l.docmd("c")); }, 0, ""},
	    {"writelog", [](dd::link &l) { return of(l.writelog("x")); }, 0,
		""},
	    {"pause", [](dd::link &l) { return of(l.pause()); }, 0, ""},
	    {"joinconf", [](dd::link &l) { return of(l.joinconf(6, 1)); }, 6,
		""},
	    {"isfreedl", [](dd::link &l) { return of(l.isfreedl("f")); }, 0,
		""},
	    {"flagfile", [](dd::link &l) { return of(l.flagfile("f", 8)); }, 8,
		""},
	    {"getlprs", [](dd::link &l) { return of(l.getlprs()); }, 0, ""},
	    {"setlprs", [](dd::link &l) { return of(l.setlprs(onetwo)); }, 0,
		""},
	    {"isconfaccess", [](dd::link &l) { return of(l.isconfaccess(9)); },
		9, ""},
	    {"isanybasestagged",
		[](dd::link &l) { return of(l.isanybasestagged(10)); }, 10, ""},
	    {"isconftagged", [](dd::link &l) { return of(l.isconftagged(11)); },
		11, ""},
	    {"isbasetagged",
		[](dd::link &l) { return of(l.isbasetagged(12, 1)); }, 12, ""},
	    {"getmprs", [](dd::link &l) { return of(l.getmprs()); }, 0, ""},
	    {"setmprs", [](dd::link &l) { return of(l.setmprs(onetwo)); }, 0,
		""},
	    {"changemsgbase",
		[](dd::link &l) { return of(l.changemsgbase(13, 1)); }, 13, ""},
	    {"sendfiles", [](dd::link &l) { return of(l.sendfiles("f")); }, 0,
		""},
	    {"getfiles", [](dd::link &l) { return of(l.getfiles("f")); }, 0,
		""},
	    {"fileattach", [](dd::link &l) { return of(l.fileattach()); }, 0,
		""},
	    {"unflagfile", [](dd::link &l) { return of(l.unflagfile("f")); }, 0,
		""},
	    {"findfilestolist",
		[](dd::link &l) { return of(l.findfilestolist("a", "b")); }, 0,
		""},
	    {"isfiletagged",
		[](dd::link &l) { return of(l.isfiletagged("f")); }, 0, ""},
	    {"dumpfilestofile",
		[](dd::link &l) { return of(l.dumpfilestofile("f")); }, 0, ""},
	    {"getstr", [](dd::link &l) { return of(l.getstr(103)); }, 0, ""},
	    {"getstr by name",
		[](dd::link &l) { return of(l.getstr(dd::value::username)); },
		0, ""},
	    {"setstr", [](dd::link &l) { return of(l.setstr(103, "x")); }, 0,
		""},
	    {"getint", [](dd::link &l) { return of(l.getint(200)); }, 0, ""},
	    {"setint", [](dd::link &l) { return of(l.setint(200, 5)); }, 0, ""},
	    {"getlint", [](dd::link &l) { return of(l.getlint(201)); }, 0, ""},
	    {"setlint", [](dd::link &l) { return of(l.setlint(201, 5)); }, 0,
		""},
	};
}

// Every request on a link that is not open: nothing is sent, the exchange
// is -1 and the value that of an unanswered request.
TEST(Cpp, EveryRequestOnALinkThatIsNotOpenFailsWithoutACrash)
{
	std::vector<member> cases = members();
	emucfg c;
	c.node = uniquenode();
	emuthread emu(c);
	dd::link open(c.node);
	ASSERT_TRUE(open);
	dd::link moved = std::move(open);
	dd::link empty, failed(uniquenode());
	ASSERT_FALSE(failed);
	for (dd::link *l : {&empty, &failed, &open}) {
		SCOPED_TRACE(l == &empty ? "empty"
			: l == &failed   ? "failed"
					 : "moved from");
		for (auto &r : cases) {
			SCOPED_TRACE(r.name);
			got g = r.request(*l);
			EXPECT_EQ(g.exchange, -1);
			EXPECT_EQ(g.value, r.value);
			EXPECT_EQ(g.text, r.text);
		}
	}
	// None of them reached the host; the link moved to still works.
	EXPECT_TRUE(moved.close().answered());
	EXPECT_EQ(emu.transcript(), std::vector<std::string>{"close"});
}

// Walked by code: each numbered request is made by one of the members
// above, on an open link.
TEST(Cpp, EveryNumberedRequestHasItsMember)
{
	std::map<int, std::string> made; // code -> the member that made it
	for (const member &m : members()) {
		SCOPED_TRACE(m.name);
		emucfg c;
		c.node = uniquenode();
		emuthread emu(c);
		dd::link l(c.node);
		ASSERT_TRUE(l);
		EXPECT_EQ(m.request(l).exchange, DD_MSGSIZE);
		if (m.name != std::string("close"))
			l.close();
		emu.join();
		for (const emurequest &r : emu.seen)
			made.emplace(r.req.command, m.name);
	}
	for (int code = DD_CLOSE; code <= DD_LASTREQUEST; code++)
		EXPECT_EQ(made.count(code), 1u)
		    << "no member makes " << dd_findrequest(code)->name;
}

// A link that goes, or that another is moved into, closes its socket:
// its host sees the link end without a close request. The hosts and the
// links are made first, so that the hosts' waits end together: a link
// that is never released fails the test in the first wait, and what
// follows finds its host gone rather than waiting again.
TEST(Cpp, ALinkReleasedEndsItsSession)
{
	emucfg a, b, c;
	a.node = uniquenode();
	b.node = uniquenode();
	c.node = uniquenode();
	emuthread hosta(a), hostb(b), hostc(c);
	dd::link to(c.node), from(b.node);
	ASSERT_TRUE(to);
	ASSERT_TRUE(from);
	{
		dd::link l(a.node);
		ASSERT_TRUE(l);
		l.status("first");
	}
	hosta.join();
	EXPECT_EQ(hosta.transcript(),
	    std::vector<std::string>{"changestatus str=\"first\""});

	to.status("replaced");
	to = std::move(from);
	hostc.join(); // ended by the assignment
	EXPECT_EQ(hostc.transcript(),
	    std::vector<std::string>{"changestatus str=\"replaced\""});
	EXPECT_FALSE(from);
	EXPECT_TRUE(to.status("moved").answered());
	EXPECT_TRUE(to.close().answered());
	EXPECT_EQ(hostb.transcript(),
	    (std::vector<std::string>{"changestatus str=\"moved\"", "close"}));
}

// A link moved into another brings its error with its handle: a failed
// one leaves the open one it replaces failed with its errno, the open
// one's socket released; an open one leaves a failed one without error.
// (Hosts and links are made first, as above.)
TEST(Cpp, AMovedLinkBringsItsError)
{
	emucfg a, b;
	a.node = uniquenode();
	b.node = uniquenode();
	emuthread hosta(a), hostb(b);
	dd::link open(a.node), fresh(b.node);
	dd::link failed(uniquenode()), again(uniquenode());
	ASSERT_TRUE(open);
	ASSERT_TRUE(fresh);
	ASSERT_EQ(failed.error(), ENOENT);
	ASSERT_EQ(again.error(), ENOENT);

	open.status("replaced");
	open = std::move(failed);
	EXPECT_FALSE(open);
	EXPECT_EQ(open.error(), ENOENT);
	EXPECT_EQ(hosta.transcript(),
	    std::vector<std::string>{"changestatus str=\"replaced\""});

	again = std::move(fresh);
	EXPECT_TRUE(again);
	EXPECT_EQ(again.error(), 0);
	EXPECT_TRUE(again.close().answered());
	EXPECT_EQ(hostb.transcript(), std::vector<std::string>{"close"});
}

// error() tells what the link's opening left, whatever errno says now.
TEST(Cpp, AnEmptyLinkHasNoError)
{
	dd::link l;
	EXPECT_FALSE(l);
	errno = EBADF;
	EXPECT_EQ(l.error(), 0);
	EXPECT_EQ(l.get(), nullptr);
}

// The first text of request 29 takes DD_FINDMAX characters; a longer one
// is refused before anything is sent.
TEST(Cpp, FindfilestolistTakes48CharactersAndRefuses49)
{
	emucfg c;
	c.node = uniquenode();
	c.answers[DD_FINDFILESTOLIST].hasdata1 = true;
	c.answers[DD_FINDFILESTOLIST].data1 = 4;
	emuthread emu(c);
	dd::link l(c.node);
	ASSERT_TRUE(l);
	dd::reply<int> ok = l.findfilestolist(std::string(48, 'f'), "*.zip");
	EXPECT_TRUE(ok);
	EXPECT_EQ(ok.value, 4);
	dd::reply<int> refused =
	    l.findfilestolist(std::string(49, 'g'), "*.zip");
	EXPECT_EQ(refused.exchange, -1);
	EXPECT_EQ(refused.value, 0);
	l.close();
	EXPECT_EQ(emu.transcript(),
	    (std::vector<std::string>{"findfilestolist str=\"" +
		    std::string(48, 'f') + "\" str2=\"*.zip\"",
		"close"}));
}

// The mprs pair comes back the other way round from the lprs pair; file
// attach is answered like any request.
TEST(Cpp, GetmprsAndFileattach)
{
	emucfg c;
	c.node = uniquenode();
	emuanswer &mprs = c.answers[DD_GETMPRS];
	mprs.hasdata1 = mprs.hasdata2 = true;
	mprs.data1 = 5;
	mprs.data2 = 7;
	emuthread emu(c);
	dd::link l(c.node);
	ASSERT_TRUE(l);
	dd::reply<dd::pair> p = l.getmprs();
	EXPECT_TRUE(p);
	EXPECT_EQ(p.value.first, 7);
	EXPECT_EQ(p.value.second, 5);
	EXPECT_EQ(l.fileattach().exchange, DD_MSGSIZE);
	l.close();
	EXPECT_EQ(emu.transcript(),
	    (std::vector<std::string>{"getmprs", "fileattach", "close"}));
}

TEST(Cpp, NoHostGivesAnEmptyLinkWithItsError)
{
	dd::link l(uniquenode());
	EXPECT_FALSE(l);
	EXPECT_EQ(l.error(), ENOENT);
	errno = EBADF; // a later call's
	EXPECT_EQ(l.error(), ENOENT);
	dd::link longnode(std::string(65, 'n'));
	EXPECT_EQ(longnode.error(), ENAMETOOLONG);
}

} // namespace
