// The caller's side of a bridge against a real telnet client over TCP:
// the decoder and the line editor serve what a person types at it.

#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "io.h"
#include "lineedit.h"
#include "telnet.h"
#include "telnetutil.h"

namespace {

// The server's end of the caller's connection.
struct caller {
	int fd;
	telnet t;
	std::string keys;    // every key so far
	std::string replies; // every answer to the client's commands
	size_t used = 0;     // keys handed to a prompt
	bool ended = false;

	explicit caller(int s) : fd(s)
	{
		std::string opening;
		tnstart(&t, tnnegotiate, &opening);
		send(opening);
	}
	~caller() { close(fd); }

	void send(std::string_view wire)
	{
		EXPECT_EQ(dd_writeall(fd, wire.data(), wire.size()), 0);
	}

	// Reads and answers what the client sends until done() holds; false
	// when it has not within ms or the client has gone.
	bool until(const std::function<bool()> &done, int ms = 5000)
	{
		long long deadline = dd_nowms() + ms;
		while (!done()) {
			long long left = deadline - dd_nowms();
			std::string in, reply;
			ssize_t n =
			    left > 0 ? readsome(fd, &in, (int)left) : -1;
			if (n == 0)
				ended = true;
			if (n <= 0)
				return false;
			tnfeed(&t, in, &keys, &reply);
			send(reply);
			replies += reply;
		}
		return true;
	}

	// One prompt's line, served with its echo.
	std::string prompt(int most)
	{
		lineedit e;
		lestart(&e, most, true);
		until([&] {
			std::string echo;
			used += lefeed(&e, std::string_view(keys).substr(used),
			    &echo);
			send(tnoutput(t, echo));
			return e.done;
		});
		EXPECT_TRUE(e.done) << "keys so far: " << dd_quote(keys);
		return e.text;
	}
};

TEST(TelnetClient, TypesALineInCharacterMode)
{
	telnetcall<telnetclient> tc;
	int fd = tc.sock;
	// A client's synch sends its IAC as urgent data: kept in the stream,
	// the decoder takes it with the rest of the command.
	int on = 1;
	ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on), 0);
	caller c(fd);
	ASSERT_TRUE(tc.waitfor(telnetbanner)) << dd_quote(tc.screen);

	// Asking for what the decoder then refuses makes the client offer
	// options and send a subnegotiation (its window size) too.
	c.send(tnbytes({tniac, tndo, 24, tniac, tndo, 31}));
	ASSERT_TRUE(c.until([&] {
		return tnagreed(c.t, tnecho) && tnagreed(c.t, tnsga);
	})) << "the client did not agree to the server's echo";
	ASSERT_TRUE(tc.waitkeys()) << "the client stays in line mode";

	// Telnet commands of the client's own, typed at its prompt.
	for (const char *cmd :
	    {"send ayt", "send nop", "send ga", "send synch"}) {
		size_t from = tc.screen.size();
		ASSERT_TRUE(tc.command(cmd)) << dd_quote(tc.screen);
		if (strcmp(cmd, "send ayt") != 0)
			continue;
		// Answered on the client's screen.
		ASSERT_TRUE(c.until([&] {
			return c.replies.find(tnyes) != std::string::npos;
		})) << dd_quote(c.replies);
		EXPECT_TRUE(tc.waitfor("\r\n[Yes]\r\n", from))
		    << dd_quote(tc.screen);
	}

	// One key arrives on its own: the client is in character mode.
	size_t mark = tc.screen.size();
	tc.type("a");
	ASSERT_TRUE(c.until([&] { return !c.keys.empty(); }))
	    << "no key without an Enter";
	EXPECT_EQ(dd_quote(c.keys), dd_quote("a"));
	tc.type("bc\bd\r");
	EXPECT_EQ(c.prompt(30), "abd");
	// The client doubles a typed 255; it is one key.
	tc.type("\xff\r");
	EXPECT_EQ(c.prompt(30), "\xff");

	EXPECT_EQ(dd_quote(c.keys), dd_quote("abc\bd\r\xff\r"));
	EXPECT_EQ(c.keys.find('\xff'), c.keys.size() - 2);
	std::string shown = "abc\b \bd\r\n\xff\r\n";
	EXPECT_TRUE(tc.waitfor(shown, mark)) << dd_quote(tc.screen);
	EXPECT_EQ(dd_quote(tc.screen.substr(mark)), dd_quote(shown));
}

TEST(TelnetClient, TheServerSeesTheCallerGo)
{
	telnetcall<telnetclient> tc;
	int fd = tc.sock;
	caller c(fd);
	ASSERT_TRUE(c.until([&] { return tnagreed(c.t, tnecho); }));
	kill(tc.pid, SIGKILL);
	EXPECT_FALSE(c.until([] { return false; }));
	EXPECT_TRUE(c.ended) << "the connection did not end";
}

} // namespace
