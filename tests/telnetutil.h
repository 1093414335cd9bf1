// A real telnet client for tests: a TCP listener on 127.0.0.1 at a port of
// its own, and the system's telnet program on a new terminal, connected to
// it, to type at and to read the screen of. Every wait has a deadline, so
// that a test that goes wrong fails in seconds instead of hanging.
#ifndef TESTS_TELNETUTIL_H
#define TESTS_TELNETUTIL_H

#include <sys/types.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testutil.h"

#include "io.h"

// Bytes by number, for telnet commands.
std::string tnbytes(std::initializer_list<int> v);

// Listens on 127.0.0.1 at a port the system chooses.
struct tcplistener {
	int fd = -1;
	int port = 0;
	tcplistener(); // throws when it cannot listen
	~tcplistener();
	tcplistener(const tcplistener &) = delete;
	tcplistener &operator=(const tcplistener &) = delete;
	// The next connection, or -1 when none came within ms.
	int accept(int ms);
};

// Reads what fd has within ms and appends it to *got: the count read, 0
// at the end of the stream, -1 when nothing came in time (or on an error).
ssize_t readsome(int fd, std::string *got, int ms);

// telnet 127.0.0.1 PORT on a terminal of its own; killed at the end of
// scope.
struct telnetclient {
	pid_t pid = -1;
	int master = -1;    // the terminal's other end
	std::string screen; // everything the client has shown so far
	explicit telnetclient(int port); // throws when it cannot start
	~telnetclient();
	telnetclient(const telnetclient &) = delete;
	telnetclient &operator=(const telnetclient &) = delete;
	// Types keys at the client's terminal.
	void type(std::string_view keys);
	// Waits until the client's terminal neither echoes nor gathers
	// lines: the client takes each key as typed and sends it on (after
	// the server's WILL ECHO, and again after a command at its prompt).
	// False when it has not within ms.
	bool waitkeys(int ms = 5000);
	// Reads the screen until want appears in it at or after from; false
	// when it has not within ms or the client has gone.
	bool waitfor(std::string_view want, size_t from = 0, int ms = 5000);
	// Gives the client a command of its own at its prompt (Ctrl-], then
	// "send ayt", say) and waits until it takes keys again, back in the
	// session; false when it has not within ms at a step.
	bool command(std::string_view cmd, int ms = 5000);
};

// What the client shows once it has connected.
extern const char telnetbanner[];

// A command in a terminal that tmux draws, a UTF-8 one (as tmux's panes
// are), 100 columns by 40 rows, for what lands where on the screen: a real
// telnet client, for a caller, or any other; killed with tmux at the end
// of scope.
struct tmuxcaller {
	// tmux's socket, in a directory of its own that goes with it (tmux
	// would leave one under /tmp/tmux-UID).
	tmpdir dir;
	std::string server = dir / "tmux";
	explicit tmuxcaller(int port); // telnet 127.0.0.1 PORT
	explicit tmuxcaller(const std::vector<std::string> &argv,
	    const std::string &cwd = "");
	~tmuxcaller();
	tmuxcaller(const tmuxcaller &) = delete;
	tmuxcaller &operator=(const tmuxcaller &) = delete;
	// The screen as rows of text (tmux leaves out the blanks that end a
	// row).
	std::string screen();
	// Types keys as they are, and Enter.
	void type(const std::string &keys);
	void enter();
	// Waits until a row of the screen begins with row; false at d.
	bool waitrow(const std::string &row, const deadline &d);
};

// A real telnet caller come to a server (a BBS): the client (a
// telnetclient, or another made from a port, such as a terminal that tmux
// draws) connected to a listener of its own, and sock, the server's end
// of the connection, which the server passes on and closes. Throws, with
// what the client shows, when it has not connected within 10 seconds.
template <typename client> struct telnetcall : client {
	int sock = -1;
	telnetcall() : telnetcall(tcplistener()) {}
	// The caller come to l, which is closed once it has.
	explicit telnetcall(tcplistener &&l) : client(l.port)
	{
		sock = l.accept(10000);
		if (sock >= 0)
			return;
		std::string shown;
		if constexpr (requires { this->screen(); })
			shown = this->screen();
		else
			shown = dd_quote(this->screen);
		throw std::runtime_error("telnet did not connect: " + shown);
	}
};

#endif
