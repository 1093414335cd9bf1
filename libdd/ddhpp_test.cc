#include "dd.hpp"

#include <type_traits>

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

static_assert(!std::is_copy_constructible_v<dd::link>);
static_assert(std::is_nothrow_move_constructible_v<dd::link>);

TEST(Cpp, LinkOpensAnswersAndCloses)
{
	emucfg c;
	c.node = uniquenode();
	c.strvals[103] = "Jane Doe";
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
	ASSERT_EQ(t2.size(), 12u);
	EXPECT_EQ(t2[0], "changestatus str=\"Cpp door\"");
	EXPECT_EQ(t2[5],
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

TEST(Cpp, NoHostGivesAnEmptyLinkWithItsError)
{
	dd::link l(uniquenode());
	EXPECT_FALSE(l);
	EXPECT_EQ(l.error(), ENOENT);
	dd::link longnode(std::string(65, 'n'));
	EXPECT_EQ(longnode.error(), ENAMETOOLONG);
}

} // namespace
