/*
 * Runs the telnet decoder and the server's text encoding over tables of bytes and compares the
 * exact results. The decoding rows go through a helper that starts a new decoder, discards the
 * opening offers and gathers keys and answers over the pieces it is given. That helper can also
 * hand out the decoder's final state, from which the option tests go on: they ask what is in
 * effect, have it taken back and feed the client's answers. Each test builds its own decoders, so
 * the order of the tests does not matter.
 */
#include "telnet.h"

#include <gtest/gtest.h>

#include "io.h"
#include "telnetutil.h"

namespace {

// Byte strings come from lists of integers, since a string made from a literal would end at its
// first NUL.
const auto b = tnbytes;

// Spelled as numbers apart from the header's enumerators, so that a changed value there fails a
// test instead of changing both sides alike.
const int iac = 255, will = 251, wont = 252, do_ = 253, dont = 254, sb = 250,
	  se = 240, echo = 1, sga = 3, binary = 0, ttype = 24, naws = 31;

struct result {
	std::string keys, reply;
};

// A fresh decoder fed the pieces one after the other; the opening is not
// part of the reply.
result decode(tnmode mode, const std::vector<std::string> &pieces,
    telnet *out = nullptr)
{
	// The decoder is always a new one: what *out held before is overwritten at the end, not
	// continued.
	telnet t;
	std::string opening;
	tnstart(&t, mode, &opening);
	result r;
	for (const std::string &p : pieces)
		tnfeed(&t, p, &r.keys, &r.reply);
	if (out)
		*out = t;
	return r;
}

// One input with everything it should give: keys and reply are totals for the whole of in, however
// it is cut into pieces.
struct row {
	const char *what;
	tnmode mode;
	std::string in, keys, reply;
};

const tnmode plain = tnplain, server = tnnegotiate, kept = tnkeep;

std::vector<row> rows()
{
	// The option byte counts toward the bound too: ttype and these 1023 make 1024, which is not
	// over tnsbmax, so IAC SE ends the subnegotiation normally. One more 'a' makes 1025 and starts
	// the dropping, in which IAC IAC is still data and only IAC SE lets the final "z" through as a
	// key.
	std::string sbtail(1023, 'a');
	return {
	    {"text", server, "abc", "abc", ""},
	    {"high bytes", server, b({128, 200, 254}), b({128, 200, 254}), ""},
	    {"CR NUL is one Enter", server, b({'a', '\r', 0, 'b'}), "a\rb", ""},
	    {"CR LF is one Enter", server, "a\r\nb", "a\rb", ""},
	    {"a lone CR is an Enter", server, "a\rb", "a\rb", ""},
	    {"a lone LF is an Enter", server, "a\nb", "a\rb", ""},
	    {"CR CR LF, LF CR", server, "\r\r\n\n\r", "\r\r\r\r", ""},
	    {"a NUL on its own is padding", server, b({'a', 0, 0, 'b'}), "ab",
		""},
	    {"IAC IAC is the key 255", server, b({'a', iac, iac, 'b'}),
		b({'a', 255, 'b'}), ""},
	    {"CR then IAC IAC", server, b({'\r', iac, iac, '\n'}),
		b({'\r', 255, '\r'}), ""},
	    {"two-byte commands", server,
		b({'a', iac, 241, iac, 242, iac, 243, iac, 244, iac, 245, iac,
		    249, iac, se, iac, 7, 'b'}),
		"ab", ""},
	    // As a telnet server answers and passes them to a terminal.
	    {"Are You There is answered on a line of its own", server,
		b({'a', iac, 246, 'b', iac, 246}), "ab",
		"\r\n[Yes]\r\n\r\n[Yes]\r\n"},
	    {"Erase Character and Erase Line are DEL and Ctrl-U", server,
		b({'a', iac, 247, 'b', iac, 248}),
		"a\x7f"
		"b\x15",
		""},
	    {"and so they are in a session kept as it was", kept,
		b({'a', iac, 247, iac, 248, iac, 246}), "a\x7f\x15",
		"\r\n[Yes]\r\n"},
	    {"the answers to the opening are not answered", server,
		b({iac, do_, echo, iac, do_, sga}), "", ""},
	    {"nor is the same answer given again", server,
		b({iac, do_, echo, iac, do_, echo}), "", ""},
	    {"options the client asks of the server are refused", server,
		b({iac, do_, binary, iac, do_, 200, iac, do_, ttype}), "",
		b({iac, wont, binary, iac, wont, 200, iac, wont, ttype})},
	    {"options the client offers are refused", server,
		b({iac, will, ttype, iac, will, naws, iac, will, echo}), "",
		b({iac, dont, ttype, iac, dont, naws, iac, dont, echo})},
	    {"a refusal is not answered", server,
		b({iac, wont, ttype, iac, dont, binary}), "", ""},
	    {"the client may go without go-aheads, once", server,
		b({iac, will, sga, iac, will, sga, iac, wont, sga, iac, wont,
		    sga}),
		"", b({iac, do_, sga, iac, dont, sga})},
	    {"the client refuses the echo", server, b({iac, dont, echo}), "",
		""},
	    {"and asks for it later", server,
		b({iac, dont, echo, iac, do_, echo}), "", b({iac, will, echo})},
	    {"go-aheads kept, then suppressed after all", server,
		b({iac, dont, sga, iac, do_, sga}), "", b({iac, will, sga})},
	    {"an echo in effect is turned off", server,
		b({iac, do_, echo, iac, dont, echo, iac, dont, echo}), "",
		b({iac, wont, echo})},
	    {"a subnegotiation", server,
		b({iac, sb, naws, 0, 80, 0, 24, iac, se}) + "x", "x", ""},
	    {"IAC IAC, SE and CR inside a subnegotiation", server,
		b({iac, sb, ttype, 0, 'a', iac, iac, se, '\r', 'b', iac, se}) +
		    "c",
		"c", ""},
	    {"a subnegotiation without IAC SE ends at the next command", server,
		b({iac, sb, ttype, 'a', iac, will, ttype}) + "z", "z",
		b({iac, dont, ttype})},
	    {"a subnegotiation of 1024 bytes", server,
		b({iac, sb, ttype}) + sbtail + b({iac, se}) + "x", "x", ""},
	    {"one past 1024 bytes is dropped up to its end", server,
		b({iac, sb, ttype}) + sbtail + "axy" +
		    b({iac, iac, 'q', iac, se}) + "z",
		"z", ""},
	    {"a refused request repeated is not answered again", server,
		b({iac, do_, ttype, iac, do_, ttype, iac, dont, ttype, iac, do_,
		    ttype, iac, will, naws, iac, wont, naws, iac, will, naws}),
		"", b({iac, wont, ttype, iac, dont, naws})},
	    {"a session kept as it was: keys, and nothing answered", kept,
		b({iac, do_, echo, iac, will, naws, iac, do_, ttype, 'a', iac,
		    sb, naws, 0, 80, 0, 24, iac, se, '\r', 0, 'b'}),
		"a\rb", ""},
	    {"local: bytes as they are", plain,
		b({iac, will, echo, 0, 'a', 200}),
		b({iac, will, echo, 0, 'a', 200}), ""},
	    {"local: CR, LF and CR LF are one Enter each", plain,
		"a\rb\nc\r\nd\n\r", "a\rb\rc\rd\r\r", ""},
	};
}

// Feeds each row whole, byte by byte and cut in two at every place. All must agree, so whatever a
// later byte depends on (a pending IAC, the verb, the subnegotiation's length, a CR) has to live
// in the telnet struct, not in a local of tnfeed.
TEST(Telnet, DecodesKeysAndAnswersAtEverySplit)
{
	for (const row &r : rows()) {
		SCOPED_TRACE(r.what);
		result whole = decode(r.mode, {r.in});
		EXPECT_EQ(dd_quote(whole.keys), dd_quote(r.keys));
		EXPECT_EQ(dd_quote(whole.reply), dd_quote(r.reply));
		std::vector<std::string> bytes;
		for (char c : r.in)
			bytes.push_back(std::string(1, c));
		result each = decode(r.mode, bytes);
		EXPECT_EQ(dd_quote(each.keys), dd_quote(r.keys))
		    << "byte by byte";
		EXPECT_EQ(dd_quote(each.reply), dd_quote(r.reply))
		    << "byte by byte";
		// The empty piece between the halves must change nothing. With "a\r\nb" cut at 2, the LF
		// arrives two calls after the CR and still belongs to it; were the CR forgotten, the keys
		// would be "a\r\rb".
		for (size_t k = 1; k < r.in.size(); k++) {
			result two = decode(r.mode,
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
	tnstart(&t, tnnegotiate, &reply);
	EXPECT_EQ(reply, b({iac, will, echo, iac, will, sga}));
	EXPECT_FALSE(tnagreed(t, tnecho));
	// Offered, not yet answered: the server echoes until refused.
	EXPECT_TRUE(tnoffered(t, tnecho));
	// Option 24 was not in the opening, so it is neither agreed nor offered.
	EXPECT_FALSE(tnoffered(t, 24));
	// Replaces t with a new decoder that has had these answers: DO turns the asked echo on, DONT
	// puts the asked go-ahead option back to off.
	decode(server, {b({iac, do_, echo, iac, dont, sga})}, &t);
	EXPECT_TRUE(tnagreed(t, tnecho));
	EXPECT_TRUE(tnoffered(t, tnecho));
	EXPECT_FALSE(tnagreed(t, tnsga));
	EXPECT_FALSE(tnoffered(t, tnsga)); // refused
	// Options outside 0 to 255 must give false before the 256-entry state arrays are indexed.
	EXPECT_FALSE(tnagreed(t, -1));
	EXPECT_FALSE(tnagreed(t, 256));
	EXPECT_FALSE(tnoffered(t, 256));

	// tnstart appends to the reply, so it is emptied first; a plain session must add nothing to
	// it.
	reply.clear();
	tnstart(&t, tnplain, &reply);
	EXPECT_EQ(reply, "");
}

TEST(Telnet, TakesBackWhatItTurnedOn)
{
	struct {
		const char *what;
		tnmode mode;
		std::string client;  // what the client sends
		// The order matters: tnfinish goes up through the option numbers and takes the server's
		// side of each before the client's. With both agreed that gives WONT 1, WONT 3, DONT 3.
		std::string back;    // what the server sends at the end
		std::string answers; // the client's to that
	} rows[] = {
	    {"the echo agreed, no go-aheads refused", server,
		b({iac, do_, echo, iac, dont, sga}), b({iac, wont, echo}),
		b({iac, dont, echo})},
	    {"both agreed, and the client's own no go-aheads", server,
		b({iac, do_, echo, iac, do_, sga, iac, will, sga}),
		b({iac, wont, echo, iac, wont, sga, iac, dont, sga}),
		b({iac, dont, echo, iac, dont, sga, iac, wont, sga})},
	    {"refused, then asked for after all, and agreed", server,
		b({iac, dont, echo, iac, dont, sga, iac, do_, echo, iac, do_,
		    sga}),
		b({iac, wont, echo, iac, wont, sga}),
		b({iac, dont, echo, iac, dont, sga})},
	    {"already in effect: the client does not answer", server, "", "",
		""},
	    {"turned on, then off again by the client", server,
		b({iac, do_, echo, iac, dont, echo}), "", ""},
	    {"a kept session is left as it was", kept,
		b({iac, do_, echo, iac, will, sga}), "", ""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		telnet t;
		// Only the state is wanted here; the keys and answers from this stage are checked by the
		// decoding test.
		decode(r.mode, {r.client}, &t);
		std::string back;
		tnfinish(&t, &back);
		EXPECT_EQ(dd_quote(back), dd_quote(r.back));
		// Taken back until the client's answers come, which get none.
		EXPECT_EQ(tnclosed(t), r.back.empty());
		std::string keys, reply;
		// These answers find the options closing, not on: they turn them off without a reply,
		// which would otherwise set both sides answering each other.
		tnfeed(&t, r.answers, &keys, &reply);
		EXPECT_EQ(dd_quote(keys + reply), "\"\"");
		EXPECT_TRUE(tnclosed(t));
	}
}

// Each text is encoded by itself, with no memory of an earlier call: a CR at its very end gets its
// NUL, as nothing in that text follows it.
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
	for (auto &r : rows) {
		telnet t;
		std::string opening;
		// The mode matters only through the plain flag it sets, as tnoutput looks at no option;
		// the opening is not checked here.
		tnstart(&t, r.plain ? tnplain : tnnegotiate, &opening);
		EXPECT_EQ(dd_quote(tnoutput(t, r.text)), dd_quote(r.wire))
		    << dd_quote(r.text);
	}
}

} // namespace
