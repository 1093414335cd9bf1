/*
 * Tests the telnet decoder and the text sent to the caller from tables of byte strings. Each row
 * of rows() names an input and the keys and reply it must yield, and decode runs it through a
 * newly started decoder, so no row depends on another. The first test feeds every row whole, byte
 * by byte and cut at each place, since a network read may end in the middle of a command. The
 * others cover the opening offers and the output.
 */
#include "telnet.h"

#include <gtest/gtest.h>

#include "io.h"
#include "telnetutil.h"

namespace {

const auto b = tnbytes;

// Telnet's command bytes, then from echo on its option numbers. do_ has the underscore because do
// is a C++ keyword.
const int iac = 255, will = 251, wont = 252, do_ = 253, dont = 254, sb = 250,
	  se = 240, echo = 1, sga = 3, binary = 0, ttype = 24, naws = 31;

struct result {
	std::string keys, reply;
};

// A fresh decoder fed the pieces one after the other; the opening is not
// part of the reply.
result decode(bool plain, const std::vector<std::string> &pieces,
    telnet *out = nullptr)
{
	// tnstart must come before tnfeed: it takes the mode and makes the offers that the client's
	// answers refer to. Keys and reply gather over all pieces.
	telnet t;
	std::string opening;
	tnstart(&t, plain, &opening);
	result r;
	for (const std::string &p : pieces)
		tnfeed(&t, p, &r.keys, &r.reply);
	if (out)
		*out = t;
	return r;
}

struct row {
	const char *what;
	bool plain;
	std::string in, keys, reply;
};

std::vector<row> rows()
{
	// The option byte counts too: ttype and 1023 more make 1024. One more a is the 1025th byte; it
	// is swallowed, and x and y after it are keys again.
	std::string sbtail(1023, 'a');
	// CR CR LF, LF CR makes four Enters (CR, CR LF, LF, CR), because an LF joins just the CR
	// directly before it. After CR IAC IAC the LF is an Enter of its own, as the key 255 stands
	// between. A repeated WILL SGA gets no second reply, which keeps two sides from answering each
	// other forever.
	return {
	    {"text", false, "abc", "abc", ""},
	    {"high bytes", false, b({128, 200, 254}), b({128, 200, 254}), ""},
	    {"CR NUL is one Enter", false, b({'a', '\r', 0, 'b'}), "a\rb", ""},
	    {"CR LF is one Enter", false, "a\r\nb", "a\rb", ""},
	    {"a lone CR is an Enter", false, "a\rb", "a\rb", ""},
	    {"a lone LF is an Enter", false, "a\nb", "a\rb", ""},
	    {"CR CR LF, LF CR", false, "\r\r\n\n\r", "\r\r\r\r", ""},
	    {"a NUL on its own is padding", false, b({'a', 0, 0, 'b'}), "ab",
		""},
	    {"IAC IAC is the key 255", false, b({'a', iac, iac, 'b'}),
		b({'a', 255, 'b'}), ""},
	    {"CR then IAC IAC", false, b({'\r', iac, iac, '\n'}),
		b({'\r', 255, '\r'}), ""},
	    {"two-byte commands", false,
		b({'a', iac, 241, iac, 242, iac, 243, iac, 244, iac, 245, iac,
		    246, iac, 247, iac, 248, iac, 249, iac, se, iac, 7, 'b'}),
		"ab", ""},
	    {"the answers to the opening are not answered", false,
		b({iac, do_, echo, iac, do_, sga}), "", ""},
	    {"nor is the same answer given again", false,
		b({iac, do_, echo, iac, do_, echo}), "", ""},
	    {"options the client asks of the server are refused", false,
		b({iac, do_, binary, iac, do_, 200, iac, do_, ttype}), "",
		b({iac, wont, binary, iac, wont, 200, iac, wont, ttype})},
	    {"options the client offers are refused", false,
		b({iac, will, ttype, iac, will, naws, iac, will, echo}), "",
		b({iac, dont, ttype, iac, dont, naws, iac, dont, echo})},
	    {"a refusal is not answered", false,
		b({iac, wont, ttype, iac, dont, binary}), "", ""},
	    {"the client may go without go-aheads, once", false,
		b({iac, will, sga, iac, will, sga, iac, wont, sga, iac, wont,
		    sga}),
		"", b({iac, do_, sga, iac, dont, sga})},
	    {"the client refuses the echo", false, b({iac, dont, echo}), "",
		""},
	    {"and asks for it later", false,
		b({iac, dont, echo, iac, do_, echo}), "", b({iac, will, echo})},
	    {"an echo in effect is turned off", false,
		b({iac, do_, echo, iac, dont, echo, iac, dont, echo}), "",
		b({iac, wont, echo})},
	    {"a subnegotiation", false,
		b({iac, sb, naws, 0, 80, 0, 24, iac, se}) + "x", "x", ""},
	    {"IAC IAC, SE and CR inside a subnegotiation", false,
		b({iac, sb, ttype, 0, 'a', iac, iac, se, '\r', 'b', iac, se}) +
		    "c",
		"c", ""},
	    {"a subnegotiation without IAC SE ends at the next command", false,
		b({iac, sb, ttype, 'a', iac, will, ttype}) + "z", "z",
		b({iac, dont, ttype})},
	    {"a subnegotiation of 1024 bytes", false,
		b({iac, sb, ttype}) + sbtail + b({iac, se}) + "x", "x", ""},
	    {"one past 1024 bytes is over", false,
		b({iac, sb, ttype}) + sbtail + "axy", "xy", ""},
	    {"local: bytes as they are", true,
		b({iac, will, echo, 0, 'a', 200}),
		b({iac, will, echo, 0, 'a', 200}), ""},
	    {"local: CR, LF and CR LF are one Enter each", true,
		"a\rb\nc\r\nd\n\r", "a\rb\rc\rd\r\r", ""},
	};
}

TEST(Telnet, DecodesKeysAndAnswersAtEverySplit)
{
	for (const row &r : rows()) {
		SCOPED_TRACE(r.what);
		result whole = decode(r.plain, {r.in});
		EXPECT_EQ(dd_quote(whole.keys), dd_quote(r.keys));
		EXPECT_EQ(dd_quote(whole.reply), dd_quote(r.reply));
		std::vector<std::string> bytes;
		for (char c : r.in)
			bytes.push_back(std::string(1, c));
		result each = decode(r.plain, bytes);
		EXPECT_EQ(dd_quote(each.keys), dd_quote(r.keys))
		    << "byte by byte";
		EXPECT_EQ(dd_quote(each.reply), dd_quote(r.reply))
		    << "byte by byte";
		// In a CR LF b, k = 2 parts the CR from its LF, which must still be one Enter. The empty
		// piece between must not disturb what the decoder remembers.
		for (size_t k = 1; k < r.in.size(); k++) {
			result two = decode(r.plain,
			    {r.in.substr(0, k), "", r.in.substr(k)});
			EXPECT_EQ(two.keys, r.keys) << "split at " << k;
			EXPECT_EQ(two.reply, r.reply) << "split at " << k;
		}
	}
}

TEST(Telnet, TheServerOpensWithEchoAndNoGoAheads)
{
	telnet t;
	std::string reply;
	tnstart(&t, false, &reply);
	EXPECT_EQ(reply, b({iac, will, echo, iac, will, sga}));
	EXPECT_FALSE(tnagreed(t, tnecho));
	// Offered, not yet answered: the server echoes until refused.
	EXPECT_TRUE(tnoffered(t, tnecho));
	EXPECT_FALSE(tnoffered(t, 24));
	// decode starts another decoder and copies its state over t, so these checks do not build on
	// the ones above.
	decode(false, {b({iac, do_, echo, iac, dont, sga})}, &t);
	EXPECT_TRUE(tnagreed(t, tnecho));
	EXPECT_TRUE(tnoffered(t, tnecho));
	EXPECT_FALSE(tnagreed(t, tnsga));
	EXPECT_FALSE(tnoffered(t, tnsga)); // refused
	// Numbers outside 0 to 255 are no options and must give false.
	EXPECT_FALSE(tnagreed(t, -1));
	EXPECT_FALSE(tnagreed(t, 256));
	EXPECT_FALSE(tnoffered(t, 256));

	reply.clear();
	tnstart(&t, true, &reply);
	EXPECT_EQ(reply, "");
}

TEST(Telnet, TextForTheCaller)
{
	struct {
		bool plain;
		std::string text, wire;
	} rows[] = {
	    {false, "plain\r\n", "plain\r\n"},
	    {false, b({'a', 255, 'b'}), b({'a', 255, 255, 'b'})},
	    {false, b({'a', 255}), b({'a', 255, 255})},
	    {false, "a\rb", b({'a', '\r', 0, 'b'})},
	    {false, "end\r", b({'e', 'n', 'd', '\r', 0})},
	    {false, "\n\r\n", "\n\r\n"},
	    {true, b({'a', 255, '\r'}), b({'a', 255, '\r'})},
	};
	// A 255 goes out doubled, and a CR without an LF gets a NUL, even at the end of the text; CR
	// LF passes unchanged. Local text is not altered at all.
	for (auto &r : rows) {
		telnet t;
		std::string opening;
		tnstart(&t, r.plain, &opening);
		EXPECT_EQ(dd_quote(tnoutput(t, r.text)), dd_quote(r.wire))
		    << dd_quote(r.text);
	}
}

} // namespace
