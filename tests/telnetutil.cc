/*
 * Puts real telnet programs in front of a loopback listener, so that a test can type at a client
 * and check what it shows. One kind of client runs straight on a pseudo-terminal: its output
 * gathers in one string, which later searches start from a remembered offset. The other runs under
 * a tmux server of its own, and each call on it is a short tmux command sent through that server's
 * socket. Waits given in milliseconds are first turned into a fixed moment, so repeated polls
 * share one limit.
 */
#include "telnetutil.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "io.h"

const char telnetbanner[] = "Escape character is '^]'.\r\n";

std::string tnbytes(std::initializer_list<int> v)
{
	std::string s;
	for (int c : v)
		s += (char)c;
	return s;
}

// Whether fd has something to read (or its end) before the deadline.
static bool readable(int fd, long long deadline)
{
	// An interrupted poll starts again with only the time that is left, so signals cannot stretch
	// the wait. Past the deadline the timeout is 0, which still looks once.
	for (;;) {
		long long left = deadline - dd_nowms();
		pollfd pf = {fd, POLLIN, 0};
		int r = poll(&pf, 1, left > 0 ? (int)left : 0);
		if (r > 0)
			return true;
		if (r == 0 || errno != EINTR)
			return false;
	}
}

tcplistener::tcplistener()
{
	fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// The port stays 0 here, so the kernel picks a free one at bind; getsockname then writes that
	// choice back into a.
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof a;
	if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) < 0 ||
	    listen(fd, 4) < 0 || getsockname(fd, (sockaddr *)&a, &len) < 0) {
		// The text is taken before close, which may change errno.
		std::string why = strerror(errno);
		if (fd >= 0)
			close(fd);
		throw std::runtime_error("listening on 127.0.0.1: " + why);
	}
	port = ntohs(a.sin_port);
}

tcplistener::~tcplistener()
{
	close(fd);
}

int tcplistener::accept(int ms)
{
	if (!readable(fd, dd_nowms() + ms))
		return -1;
	return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

ssize_t readsome(int fd, std::string *got, int ms)
{
	if (!readable(fd, dd_nowms() + ms))
		return -1;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) < 0 && errno == EINTR)
		;
	if (n > 0)
		got->append(buf, (size_t)n);
	// A terminal whose other side has closed reads as EIO.
	return n < 0 && errno == EIO ? 0 : n;
}

// Kills the client and waits for it, and closes its terminal.
static void endclient(pid_t *pid, int *master)
{
	// Only a real child may be signalled: kill with -1 would reach every process the test may
	// signal. Both values end as -1, so a second call does nothing.
	if (*pid > 0) {
		kill(*pid, SIGKILL);
		while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR)
			;
	}
	if (*master >= 0)
		close(*master);
	*pid = -1;
	*master = -1;
}

telnetclient::telnetclient(int port)
{
	// Everything the child needs is made before the fork: it only execs.
	// No ~/.telnetrc may change the client, nor a locale its messages.
	std::string p = std::to_string(port);
	const char *argv[] = {"telnet", "127.0.0.1", p.c_str(), nullptr};
	const char *envp[] = {"HOME=/nonexistent", "TERM=vt100", "LC_ALL=C",
	    nullptr};
	winsize ws = {};
	ws.ws_row = 24;
	ws.ws_col = 80;
	// The child tells through this pipe why exec failed; its end closes
	// on a successful exec.
	int errpipe[2];
	if (pipe2(errpipe, O_CLOEXEC) < 0)
		throw std::runtime_error("pipe");
	pid = forkpty(&master, nullptr, nullptr, &ws);
	if (pid == 0) {
		close(errpipe[0]);
		execvpe(argv[0], (char *const *)argv, (char *const *)envp);
		int e = errno;
		if (write(errpipe[1], &e, sizeof e) < 0)
			_exit(127);
		_exit(127);
	}
	// While this copy of the write end is open, the read below cannot see the pipe's end.
	close(errpipe[1]);
	int e = 0;
	ssize_t n = -1;
	if (pid > 0 && readable(errpipe[0], dd_nowms() + 10000))
		n = read(errpipe[0], &e, sizeof e);
	close(errpipe[0]);
	// Only n == 0, the pipe's end, means that exec worked. Above 0 the child sent its errno, and
	// -1 means that nothing came within 10 seconds.
	if (pid < 0 || n != 0) {
		std::string why = pid < 0 ? strerror(errno)
		    : n > 0               ? strerror(e)
					  : "no word from the child";
		endclient(&pid, &master);
		throw std::runtime_error("cannot run telnet (the telnet "
					 "package): " +
		    why);
	}
	fcntl(master, F_SETFD, FD_CLOEXEC);
}

telnetclient::~telnetclient()
{
	endclient(&pid, &master);
}

void telnetclient::type(std::string_view keys)
{
	if (dd_writeall(master, keys.data(), keys.size()) < 0)
		throw std::runtime_error(
		    std::string("typing at telnet: ") + strerror(errno));
}

bool telnetclient::waitkeys(int ms)
{
	long long deadline = dd_nowms() + ms;
	for (;;) {
		termios t;
		// On Linux the master reports the settings the client made on its own side, so the mode
		// can be polled, here every 2 ms.
		if (tcgetattr(master, &t) == 0 &&
		    !(t.c_lflag & (ECHO | ICANON)))
			return true;
		if (dd_nowms() >= deadline)
			return false;
		timespec pause = {0, 2000000};
		nanosleep(&pause, nullptr);
	}
}

bool telnetclient::command(std::string_view cmd, int ms)
{
	// Both searches start here, so a prompt or the same command shown earlier does not count. Each
	// of the three waits gets the whole of ms, so the call can take up to three times that.
	size_t from = screen.size();
	type("\x1d");
	if (!waitfor("telnet> ", from, ms))
		return false;
	std::string line(cmd);
	type(line + "\r");
	return waitfor(line + "\r\n", from, ms) && waitkeys(ms);
}

bool telnetclient::waitfor(std::string_view want, size_t from, int ms)
{
	long long deadline = dd_nowms() + ms;
	for (;;) {
		// Everything after from is searched again after each read, so text split over two reads is
		// still found.
		if (screen.size() >= from &&
		    screen.find(want, from) != std::string::npos)
			return true;
		long long left = deadline - dd_nowms();
		if (left <= 0 || readsome(master, &screen, (int)left) <= 0)
			return screen.size() >= from &&
			    screen.find(want, from) != std::string::npos;
	}
}

tmuxcaller::tmuxcaller(int port)
    : tmuxcaller({"/usr/bin/telnet", "127.0.0.1", std::to_string(port)})
{
}

tmuxcaller::tmuxcaller(const std::vector<std::string> &argv,
    const std::string &cwd)
{
	// The null configuration keeps a user's settings out, and -d leaves the session detached, so
	// that the command returns. The program's words must follow tmux's own options.
	std::vector<std::string> v = {"/usr/bin/tmux", "-u", "-S", server, "-f",
	    "/dev/null", "new-session", "-d", "-x", "100", "-y", "40"};
	if (!cwd.empty())
		v.insert(v.end(), {"-c", cwd});
	v.insert(v.end(), argv.begin(), argv.end());
	runresult r = runcmd(v);
	if (r.status != 0)
		throw std::runtime_error("tmux: " + r.out);
}

// The command may have ended, and tmux with it.
tmuxcaller::~tmuxcaller()
{
	runopts quiet;
	quiet.errpath = "/dev/null";
	runcmd({"/usr/bin/tmux", "-S", server, "kill-server"}, quiet);
}

std::string tmuxcaller::screen()
{
	runopts quiet;
	quiet.errpath = "/dev/null";
	return runcmd({"/usr/bin/tmux", "-S", server, "capture-pane", "-p"},
	    quiet)
	    .out;
}

void tmuxcaller::type(const std::string &keys)
{
	// With -l the text is typed letter by letter; without it a word such as Enter would be taken
	// as the name of a key.
	runcmd({"/usr/bin/tmux", "-S", server, "send-keys", "-l", keys});
}

void tmuxcaller::enter()
{
	runcmd({"/usr/bin/tmux", "-S", server, "send-keys", "Enter"});
}

bool tmuxcaller::waitrow(const std::string &row, const deadline &d)
{
	for (;;) {
		std::istringstream in(screen());
		for (std::string line; std::getline(in, line);)
			if (line.rfind(row, 0) == 0)
				return true;
		// Checked after the look at the screen, so a row already there is found even when d has
		// passed.
		if (d.left() == 0)
			return false;
		usleep(20000);
	}
}
