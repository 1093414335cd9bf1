#include "transfer.h"

#include <gtest/gtest.h>

#include "io.h"

namespace {

std::string bytes(std::initializer_list<int> v)
{
	std::string s;
	for (int c : v)
		s += (char)c;
	return s;
}

// The caller's bytes during a transfer: data as it came, but for
// telnet's commands, in pieces of any size.
TEST(Transfer, TheCallersBytesWithoutTelnetsCommands)
{
	struct {
		const char *what;
		std::string in, out;
	} rows[] = {
	    {"IAC doubled", bytes({'a', 255, 255, 'b'}),
		bytes({'a', 255, 'b'})},
	    {"line ends as they are", std::string("\r\0\r\n\n", 5),
		std::string("\r\0\r\n\n", 5)},
	    {"a negotiation",
		bytes({'a', 255, 253, 0, 'b', 255, 251, 255, 'c'}), "abc"},
	    {"a command of two bytes", bytes({'a', 255, 241, 'b', 255, 246}),
		"ab"},
	    {"a subnegotiation, IAC IAC in it",
		bytes({'a', 255, 250, 31, 255, 255, 0, 255, 240, 'b'}), "ab"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		tnbinary whole;
		std::string out;
		tnbinaryfeed(&whole, r.in, &out);
		EXPECT_EQ(dd_quote(out), dd_quote(r.out));
		tnbinary bytewise;
		out.clear();
		for (char c : r.in)
			tnbinaryfeed(&bytewise, std::string_view(&c, 1), &out);
		EXPECT_EQ(dd_quote(out), dd_quote(r.out));
		EXPECT_EQ(bytewise.state, 0);
	}
	// A subnegotiation that does not end is taken as ended past its
	// bound, not as swallowing the rest of the transfer.
	tnbinary t;
	std::string out;
	tnbinaryfeed(&t, bytes({255, 250}) + std::string(2000, 'x'), &out);
	EXPECT_GT(out.size(), 0u);
	EXPECT_LT(out.size(), 2000u);
}

TEST(Transfer, DataForTheCallerHasEachIacDoubled)
{
	EXPECT_EQ(dd_quote(tnbinaryout(bytes({255, 0, 255, 255, '\r'}))),
	    dd_quote(bytes({255, 255, 0, 255, 255, 255, 255, '\r'})));
	EXPECT_EQ(tnbinaryout(""), "");
}

} // namespace
