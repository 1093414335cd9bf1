#include "nimbrel.h"
#include "options.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;

// Whether option x is one that every command line of its modes may
// give, as the usage lists them: not one that chooses the mode, nor the
// help or the version.
bool listed(const ddhostoption &x)
{
	return x.id != optconsole && x.id != optdropfile && x.id != optlisten &&
	    x.id != opthelp && x.id != optversion;
}

TEST(Options, TheUsageListsEachOptionInItsModes)
{
	// One block of lines a mode, each beginning at "ddhost".
	std::vector<std::string> blocks;
	std::istringstream in(usagetext());
	for (std::string line; std::getline(in, line);) {
		if (line.find("ddhost ") != std::string::npos &&
		    line.find("ddhost --help") == std::string::npos)
			blocks.push_back("");
		if (!blocks.empty())
			blocks.back() += line + "\n";
	}
	ASSERT_EQ(blocks.size(), (size_t)ddmodes) << usagetext();
	for (int i = 0; i < nddhostoptions; i++) {
		const ddhostoption &x = ddhostoptions[i];
		// One that chooses the mode is its command line's, and the
		// help and the version have a line of their own.
		if (!listed(x)) {
			std::string w = std::string("[") +
			    (*x.name ? std::string("--") + x.name
				     : std::string("-") + x.letter);
			EXPECT_EQ(usagetext().find(w), std::string::npos)
			    << w << " in\n"
			    << usagetext();
			continue;
		}
		std::string w = std::string("[") +
		    (*x.name ? std::string("--") + x.name
			     : std::string("-") + x.letter) +
		    (*x.arg ? " " + optionarg(x) : "") + "]";
		for (int m = 0; m < ddmodes; m++)
			EXPECT_EQ(blocks[m].find(w) != std::string::npos,
			    (x.modes & (1u << m)) != 0)
			    << w << " in the usage of mode " << m << ":\n"
			    << blocks[m];
	}
}

struct parsed {
	int status;
	std::string err;
	std::string values; // the values it answers, one "s/i/l CODE=V" a line
	std::string node;   // the node ("": the drop file's)
	std::string door;   // the door's command, its words by blanks
	// The character set, echo and stdio chosen, as numbers.
	std::string words = "";
	// The telnet door server's address, nodes and minutes ("" when it
	// listens at none).
	std::string listen = "";
};

// The command line argv read in a child, as ddhost reads it: its exit
// status (0 when it was taken), what it said on standard error and what
// it took.
parsed parse(std::vector<std::string> argv)
{
	int p[2], q[2];
	EXPECT_EQ(pipe(p), 0);
	EXPECT_EQ(pipe(q), 0);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(p[1], 2);
		dup2(q[1], 1);
		close(p[0]);
		close(q[0]);
		std::vector<char *> v;
		for (std::string &a : argv)
			v.push_back(a.data());
		v.push_back(nullptr);
		optind = 1;
		options o = parseargs((int)argv.size(), v.data());
		std::string vals;
		for (auto &[code, text] : o.emu.strvals)
			vals += "s " + std::to_string(code) + "=" + text + "\n";
		for (auto &[code, n] : o.emu.intvals)
			vals += "i " + std::to_string(code) + "=" +
			    std::to_string(n) + "\n";
		for (auto &[code, n] : o.emu.lintvals)
			vals += "l " + std::to_string(code) + "=" +
			    std::to_string(n) + "\n";
		// The words chosen, then the node and the door, each after a
		// NUL, which no value holds.
		vals += '\0' + std::to_string(o.cs) + " " +
		    std::to_string(o.echo) + " " + std::to_string(o.stdio);
		vals += '\0' + o.emu.node + '\0';
		for (char **a = o.door; a && *a; a++)
			vals += std::string(a == o.door ? "" : " ") + *a;
		vals += '\0';
		if (o.listen.len)
			vals +=
			    listenname((sockaddr *)&o.listen.sa, o.listen.len) +
			    " nodes " + nodesname(o.nodes) + " minutes " +
			    std::to_string(o.minutes);
		_exit(dd_writeall(1, vals.data(), vals.size()) == 0 ? 0 : 3);
	}
	close(p[1]);
	close(q[1]);
	std::string err, vals;
	readtoend(q[0], vals);
	readtoend(p[0], err);
	close(p[0]);
	close(q[0]);
	int st = waitchild(pid);
	parsed r = {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), err,
	    vals, "", ""};
	size_t nul = vals.find('\0');
	if (nul != std::string::npos) {
		r.values = vals.substr(0, nul);
		size_t words = vals.find('\0', nul + 1);
		r.words = vals.substr(nul + 1, words - nul - 1);
		size_t next = vals.find('\0', words + 1);
		r.node = vals.substr(words + 1, next - words - 1);
		size_t last = vals.find('\0', next + 1);
		r.door = vals.substr(next + 1, last - next - 1);
		r.listen = vals.substr(last + 1);
	}
	return r;
}

// A values file (-f): each kind of line kept as its kind, comments and
// blank lines skipped; a file that is not there, or a line of no kind,
// refused with its name and line.
TEST(Options, AValuesFileAndItsFaults)
{
	tmpdir dir;
	std::string f = dir / "values";
	struct {
		const char *text; // "" : no file at all
		int status;
		std::string said; // the values taken, or the error
	} rows[] = {
	    {"# Jane's values\r\ns 103=Jane Doe\r\n\ni 105=-3\n"
	     "l 106=1099511627777\ni 107=2147483647\n",
		0,
		"s 103=Jane Doe\ni 105=-3\ni 107=2147483647\n"
		"l 106=1099511627777\n"},
	    {"", 94, "ddhost: -f: " + f + ": No such file or directory\n"},
	    {"i 105=2147483648\n", 94,
		"ddhost: " + f +
		    ":1: bad number \"2147483648\" in \"i 105=2147483648\"\n"},
	    {"l 106=9223372036854775808\n", 94,
		"ddhost: " + f +
		    ":1: bad number \"9223372036854775808\" in \"l "
		    "106=9223372036854775808\"\n"},
	    {"s 103=Jane\nx 104=Springfield\n", 94,
		"ddhost: " + f +
		    ":2: expected s, i or l, a blank and CODE=VALUE, not "
		    "\"x 104=Springfield\"\n"},
	    {"s103=Jane\n", 94,
		"ddhost: " + f +
		    ":1: expected s, i or l, a blank and CODE=VALUE, not "
		    "\"s103=Jane\"\n"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.text);
		unlink(f.c_str());
		if (*r.text)
			writefile(f, r.text);
		parsed p = parse({"ddhost", "-f", f, "7"});
		EXPECT_EQ(p.status, r.status);
		EXPECT_EQ(r.status ? p.err : p.values, r.said);
	}
}

// A number is taken whole or refused, never read up to a typing slip,
// and a limit the manual gives is the last value taken.
TEST(Options, NumbersAreWholeAndWithinTheirLimits)
{
	const std::vector<std::string> bridge = {"ddhost", "--dropfile", "D"},
				       door = {"7", "--", "/bin/true"};
	struct {
		std::vector<std::string> args;
		bool bridge;
		int status;
		std::string err;
	} rows[] = {
	    {{"--idle", "86400"}, true, 0, ""},
	    {{"--idle", "0"}, true, 0, ""},
	    {{"--idle", "86401"}, true, 93,
		"ddhost: --idle: seconds from 0 to 86400, not \"86401\"\n"},
	    {{"--idle", "30s"}, true, 93,
		"ddhost: --idle: bad number \"30s\" in \"30s\"\n"},
	    {{"--slow", "10ms"}, false, 93,
		"ddhost: --slow: bad number \"10ms\" in \"10ms\"\n"},
	    {{"-i", "105=12abc"}, false, 93,
		"ddhost: -i: bad number \"12abc\" in \"105=12abc\"\n"},
	    {{"-s", "103x=Jane"}, false, 93,
		"ddhost: -s: bad number \"103x\" in \"103x=Jane\"\n"},
	    {{"--close-at", "0x10"}, false, 0, ""},
	};
	for (auto &r : rows) {
		std::vector<std::string> argv =
		    r.bridge ? bridge : std::vector<std::string>{"ddhost"};
		argv.insert(argv.end(), r.args.begin(), r.args.end());
		argv.insert(argv.end(), door.begin(), door.end());
		SCOPED_TRACE(r.args[0] + " " + r.args[1]);
		parsed p = parse(argv);
		EXPECT_EQ(p.status, r.status);
		EXPECT_EQ(p.err, r.err);
	}
}

// The node is the first word that is no option nor an option's argument,
// the door what follows "--"; a bridge may leave the node to its drop
// file, and a "--" that is an option's argument (a log named "--") is
// that argument.
// The words of --charset, --echo and --stdio, each choosing its own; a
// word of none refused with the words the manual lists.
TEST(Options, EachWordChoosesItsOwn)
{
	struct {
		std::string option, word;
		std::string chosen; // character set, echo, stdio
	} rows[] = {
	    {"", "",
		std::to_string(charbytes) + " " + std::to_string(echoserver) +
		    " " + std::to_string(stdioauto)},
	    {"--charset", "cp437", std::to_string(charcp437) + " 0 0"},
	    {"--charset", "utf8", std::to_string(charutf8) + " 0 0"},
	    {"--charset", "auto", std::to_string(charauto) + " 0 0"},
	    {"--echo", "server", "0 " + std::to_string(echoserver) + " 0"},
	    {"--echo", "client", "0 " + std::to_string(echoclient) + " 0"},
	    {"--echo", "negotiate",
		"0 " + std::to_string(echonegotiate) + " 0"},
	    {"--stdio", "auto", "0 0 " + std::to_string(stdioauto)},
	    {"--stdio", "telnet", "0 0 " + std::to_string(stdiotelnet)},
	    {"--stdio", "raw", "0 0 " + std::to_string(stdioraw)},
	};
	// A row for every word of the tables.
	for (int i = 0; i < nddhostoptions; i++) {
		std::string opt = std::string("--") + ddhostoptions[i].name;
		std::string arg = optionarg(ddhostoptions[i]);
		if (ddhostoptions[i].id != optecho &&
		    ddhostoptions[i].id != optcharset &&
		    ddhostoptions[i].id != optstdio)
			continue;
		for (size_t at = 0; at <= arg.size();) {
			size_t bar = arg.find('|', at);
			if (bar == std::string::npos)
				bar = arg.size();
			std::string word = arg.substr(at, bar - at);
			bool found = false;
			for (auto &r : rows)
				found = found ||
				    (r.option == opt && r.word == word);
			EXPECT_TRUE(found)
			    << "no row for " << opt << " " << word;
			at = bar + 1;
		}
	}
	for (auto &r : rows) {
		SCOPED_TRACE(r.option + " " + r.word);
		std::vector<std::string> argv = {"ddhost", "--dropfile", "D"};
		if (!r.option.empty())
			argv.insert(argv.end(), {r.option, r.word});
		argv.insert(argv.end(), {"7", "--", "/bin/door"});
		parsed p = parse(argv);
		EXPECT_EQ(p.status, 0) << p.err;
		EXPECT_EQ(p.words, r.chosen);
	}
	struct {
		std::string option, says;
	} wrong[] = {
	    {"--charset", "cp437, utf8 or auto"},
	    {"--echo", "server, client or negotiate"},
	    {"--stdio", "auto, telnet or raw"},
	};
	for (auto &w : wrong) {
		parsed p = parse({"ddhost", "--dropfile", "D", w.option,
		    "latin9", "7", "--", "/bin/door"});
		EXPECT_EQ(p.status, 93);
		EXPECT_EQ(p.err,
		    "ddhost: " + w.option + ": " + w.says +
			", not \"latin9\"\n");
	}
}

TEST(Options, TheNodeAndTheDoor)
{
	struct {
		std::vector<std::string> argv;
		std::string node, door;
	} rows[] = {
	    {{"ddhost", "7", "--", "/bin/door", "x"}, "7", "/bin/door x"},
	    {{"ddhost", "-o", "--", "7", "--", "/bin/door"}, "7", "/bin/door"},
	    {{"ddhost", "--dropfile", "D", "--", "/bin/door", "x"}, "",
		"/bin/door x"},
	    {{"ddhost", "--dropfile", "D", "3", "--", "/bin/door"}, "3",
		"/bin/door"},
	    {{"ddhost", "--dropfile", "D", "-o", "--", "3", "--", "/bin/door"},
		"3", "/bin/door"},
	    {{"ddhost", "--dropfile", "D", "-o", "--", "--", "/bin/door"}, "",
		"/bin/door"},
	};
	for (auto &r : rows) {
		std::string line;
		for (const std::string &a : r.argv)
			line += a + " ";
		SCOPED_TRACE(line);
		parsed p = parse(r.argv);
		EXPECT_EQ(p.status, 0) << p.err;
		EXPECT_EQ(p.node, r.node);
		EXPECT_EQ(p.door, r.door);
	}
}

// The telnet door server's command line: its address (127.0.0.1 unless
// one is given, numeric, IPv6 in brackets), its nodes and each caller's
// minutes, with --charset auto unless another is given; no node before
// "--", and a door after it.
TEST(Options, TheTelnetDoorServersCommandLine)
{
	const std::string door = "/bin/door {node}",
			  autoset = std::to_string(charauto) + " 0 0";
	struct {
		std::vector<std::string> args;
		std::string listen, words;
	} taken[] = {
	    {{"--listen", "2323"}, "127.0.0.1:2323 nodes 1-4 minutes 60",
		autoset},
	    {{"--listen", "0.0.0.0:23", "--nodes", "3-5", "--time", "0"},
		"0.0.0.0:23 nodes 3-5 minutes 0", autoset},
	    {{"--nodes", "7", "--listen", "[::1]:0", "--time", "1440"},
		"[::1]:0 nodes 7 minutes 1440", autoset},
	    {{"--listen", "0", "--nodes", "1-1000", "--charset", "cp437"},
		"127.0.0.1:0 nodes 1-1000 minutes 60",
		std::to_string(charcp437) + " 0 0"},
	};
	for (auto &r : taken) {
		std::vector<std::string> argv = {"ddhost"};
		argv.insert(argv.end(), r.args.begin(), r.args.end());
		argv.insert(argv.end(), {"--", "/bin/door", "{node}"});
		SCOPED_TRACE(r.listen);
		parsed p = parse(argv);
		EXPECT_EQ(p.status, 0) << p.err;
		EXPECT_EQ(p.listen, r.listen);
		EXPECT_EQ(p.words, r.words);
		EXPECT_EQ(p.node, "");
		EXPECT_EQ(p.door, door);
	}
	const std::string addr =
	    "ddhost: --listen: expected [ADDR:]PORT, a port from 0 to 65535 "
	    "and a numeric address (IPv6 in brackets), not ";
	const std::string nodes =
	    "ddhost: --nodes: expected A-B or A, nodes from 1 to 2147483647 "
	    "and A not past B, not ";
	const std::string line =
	    "ddhost --listen [ADDR:]PORT [OPTION...] -- DOOR [ARG...]";
	struct {
		std::vector<std::string> args;
		std::string err;
	} refused[] = {
	    {{"--listen", "::1:23", "--", "/bin/door"}, addr + "\"::1:23\"\n"},
	    {{"--listen", "65536", "--", "/bin/door"}, addr + "\"65536\"\n"},
	    {{"--listen", "localhost:23", "--", "/bin/door"},
		addr + "\"localhost:23\"\n"},
	    {{"--listen", "127.0.0.1:", "--", "/bin/door"},
		addr + "\"127.0.0.1:\"\n"},
	    {{"--listen", "[127.0.0.1]:23", "--", "/bin/door"},
		addr + "\"[127.0.0.1]:23\"\n"},
	    {{"--listen", "0", "--nodes", "5-3", "--", "/bin/door"},
		nodes + "\"5-3\"\n"},
	    {{"--listen", "0", "--nodes", "0-3", "--", "/bin/door"},
		nodes + "\"0-3\"\n"},
	    {{"--listen", "0", "--nodes", "3-", "--", "/bin/door"},
		nodes + "\"3-\"\n"},
	    {{"--listen", "0", "--nodes", "1-1001", "--", "/bin/door"},
		"ddhost: --nodes: at most 1000 nodes, not \"1-1001\"\n"},
	    {{"--listen", "0", "--time", "1441", "--", "/bin/door"},
		"ddhost: --time: minutes from 0 to 1440, not \"1441\"\n"},
	    {{"--listen", "0", "7", "--", "/bin/door"},
		"ddhost: --listen takes its nodes from --nodes, not \"7\": " +
		    line + "\n"},
	    {{"--listen", "0"},
		"ddhost: --listen needs the door to start: " + line + "\n"},
	    {{"--listen", "0", "--console", "7", "--", "/bin/door"},
		"ddhost: --listen serves telnet callers of its own: not with "
		"--console or --dropfile\n"},
	    {{"--dropfile", "D", "--listen", "0", "--", "/bin/door"},
		"ddhost: --listen serves telnet callers of its own: not with "
		"--console or --dropfile\n"},
	    {{"--listen", "0", "--echo", "client", "--", "/bin/door"},
		"ddhost: --echo: an option of the bridge (ddhost --dropfile), "
		"not of the telnet door server (ddhost --listen)\n"},
	};
	for (auto &r : refused) {
		std::vector<std::string> argv = {"ddhost"};
		argv.insert(argv.end(), r.args.begin(), r.args.end());
		SCOPED_TRACE(r.err);
		parsed p = parse(argv);
		EXPECT_EQ(p.status, 93);
		EXPECT_EQ(p.err, r.err);
	}
}

// Every option of the table is read in each of its modes, and refused,
// by its name, in every other: a new option needs its row here.
TEST(Options, EachIsReadInItsModesAndRefusedInTheOthers)
{
	tmpdir dir;
	writefile(dir / "values", "s 103=Jane\n");
	const std::map<optid, std::vector<std::string>> given = {
	    {optstr, {"-s", "103=Jane"}},
	    {optint, {"-i", "105=7"}},
	    {optlint, {"-l", "106=7"}},
	    {optanswer, {"-a", "4.data1=13"}},
	    {optvalues, {"-f", dir / "values"}},
	    {optlog, {"-o", "log"}},
	    {optuserfile, {"-u", "user"}},
	    {optrecord, {"--record", "r"}},
	    {optexpect, {"--expect", "r"}},
	    {optcloseat, {"--close-at", "2"}},
	    {optshortat, {"--short-at", "2:5"}},
	    {optnotermat, {"--noterm-at", "2"}},
	    {optsplitat, {"--split-at", "2"}},
	    {optslow, {"--slow", "1"}},
	    {optuser, {"--user", "root"}},
	    {optkeep, {"--keep"}},
	    {optdropformat, {"--dropformat", "doorsys"}},
	    {optidle, {"--idle", "5"}},
	    {optecho, {"--echo", "client"}},
	    {optcharset, {"--charset", "utf8"}},
	    {optlogkeys, {"--log-keys"}},
	    {optlogtext, {"--log-text"}},
	    {optsyslog, {"--syslog"}},
	    {optstdio, {"--stdio", "raw"}},
	    {optnodes, {"--nodes", "3-5"}},
	    {opttime, {"--time", "10"}},
	    {optreceivemax, {"--receive-max", "1000"}},
	};
	const char *names[ddmodes] = {"the emulator without a door",
	    "the emulator with a door", "the console", "the bridge",
	    "the telnet door server"};
	for (int i = 0; i < nddhostoptions; i++) {
		const ddhostoption &x = ddhostoptions[i];
		if (!listed(x))
			continue;
		auto it = given.find(x.id);
		ASSERT_NE(it, given.end()) << "no row for option " << i;
		for (int m = 0; m < ddmodes; m++) {
			SCOPED_TRACE(it->second[0] + " in " + names[m]);
			std::vector<std::string> argv = {"ddhost"};
			if (m == modeconsole)
				argv.push_back("--console");
			if (m == modebridge)
				argv.insert(argv.end(), {"--dropfile", "D"});
			if (m == modelisten)
				argv.insert(argv.end(), {"--listen", "0"});
			argv.insert(argv.end(), it->second.begin(),
			    it->second.end());
			if (m != modelisten)
				argv.push_back("7");
			if (m != modeserve)
				argv.insert(argv.end(), {"--", "/bin/true"});
			parsed r = parse(argv);
			if (x.modes & (1u << m)) {
				EXPECT_EQ(r.status, 0) << r.err;
			} else {
				EXPECT_EQ(r.status, 93);
				EXPECT_THAT(r.err,
				    HasSubstr("ddhost: " + it->second[0] +
					": an option of "))
				    << r.err;
				EXPECT_THAT(r.err,
				    HasSubstr(
					std::string("not of ") + names[m]))
				    << r.err;
			}
		}
	}
}

// ddhost's own statuses are its own: no door of the project gives them
// (the door's fatal ends, a normal end's 68, a host that closed the link
// instead, the example doors' 0, 1 and 2), nor does a shell for a door
// that cannot run (126, 127) or a signal (128 and up), and no end of a
// bridge's caller has them.
TEST(Options, DdhostsOwnStatusesAreNoDoorsNorACallersEnd)
{
	std::set<int> taken = {0, 1, 2, 68, 126, 127};
	for (const exitline &e : exitlines)
		taken.insert(e.status);
	for (int s : {exitusage, exitnohost, exitnomem})
		taken.insert(s);
	for (int i = 0; i < nbridgeends; i++)
		taken.insert(bridgeends[i].status);
	for (int f = 0; f < hostfailures; f++) {
		int s = hostends[f].status;
		EXPECT_TRUE(taken.insert(s).second) << s << " is taken";
		EXPECT_GT(s, 0);
		EXPECT_LT(s, 126);
	}
}

TEST(Options, TheManualsListDdhostsOwnEnds)
{
	expectdocpart(std::string(NIMBREL_SOURCE) + "/doc/ddhost.1",
	    ".\\\" ddhost's own ends\n", ".\\\" end of ddhost's own ends",
	    hostendspage(true));
	expectdocpart(std::string(NIMBREL_SOURCE) + "/README.md",
	    "<!-- ddhost's own ends -->\n", "<!-- end of ddhost's own ends -->",
	    hostendspage(false));
}

TEST(Options, TheManualListsEveryOption)
{
	expectdocpart(std::string(NIMBREL_SOURCE) + "/doc/ddhost.1",
	    ".\\\" options\n", ".\\\" end of options", optionspage());
}

} // namespace
