#include "telnet.h"

// Where the last byte left the decoder: in a subnegotiation past its
// bound (insbskip), bytes are dropped until its IAC SE.
enum { indata, iniac, inverb, insb, insbiac, insbskip, insbskipiac };

// An option's state on one side. Neither side is asked to stop but at
// the end of the session, when an option turned on is being taken back
// (optclosing) until the client says it is off.
enum { optno, optyes, optasked, optrefused, optclosing };

void tnstart(telnet *t, tnmode m, std::string *reply)
{
	*t = telnet();
	t->mode = m;
	t->plain = m == tnplain;
	if (m != tnnegotiate)
		return;
	for (int opt : {tnecho, tnsga}) {
		t->us[opt] = optasked;
		*reply += {(char)tniac, (char)tnwill, (char)opt};
	}
}

bool tnagreed(const telnet &t, int opt)
{
	return opt >= 0 && opt < 256 && t.us[opt] == optyes;
}

bool tnoffered(const telnet &t, int opt)
{
	return opt >= 0 && opt < 256 &&
	    (t.us[opt] == optyes || t.us[opt] == optasked);
}

void tnfinish(telnet *t, std::string *reply)
{
	for (int opt = 0; opt < 256; opt++) {
		if (t->changedus[opt] && t->us[opt] == optyes) {
			*reply += {(char)tniac, (char)tnwont, (char)opt};
			t->us[opt] = optclosing;
		}
		if (t->changedhim[opt] && t->him[opt] == optyes) {
			*reply += {(char)tniac, (char)tndont, (char)opt};
			t->him[opt] = optclosing;
		}
	}
}

bool tnclosed(const telnet &t)
{
	for (int opt = 0; opt < 256; opt++)
		if (t.us[opt] == optclosing || t.him[opt] == optclosing)
			return false;
	return true;
}

bool tnquiet(const telnet &t)
{
	return t.plain ||
	    (t.state != iniac && t.state != insbiac && t.state != insbskipiac);
}

static void answer(std::string *reply, int verb, int opt)
{
	*reply += {(char)tniac, (char)verb, (char)opt};
}

// One WILL, WONT, DO or DONT. Only a change of state is answered, so two
// sides that both keep to this never negotiate in a loop.
static void negotiate(telnet *t, int verb, int opt, std::string *reply)
{
	if (t->mode == tnkeep)
		return;
	unsigned char &us = t->us[opt], &him = t->him[opt];
	bool wanted = opt == tnecho || opt == tnsga;
	switch (verb) {
	case tndo:
		if (us == optasked) {
			us = optyes;
			t->changedus[opt] = true;
		} else if (us == optno && wanted) {
			us = optyes;
			t->changedus[opt] = true;
			answer(reply, tnwill, opt);
		} else if (us == optno) {
			us = optrefused;
			answer(reply, tnwont, opt);
		}
		break;
	case tndont:
		if (us == optyes)
			answer(reply, tnwont, opt);
		if (us != optrefused)
			us = optno;
		break;
	case tnwill:
		// The client may go without go-aheads too; it must not echo.
		if (him == optno && opt == tnsga) {
			him = optyes;
			t->changedhim[opt] = true;
			answer(reply, tndo, opt);
		} else if (him == optno) {
			him = optrefused;
			answer(reply, tndont, opt);
		}
		break;
	case tnwont:
		if (him == optyes)
			answer(reply, tndont, opt);
		if (him != optrefused)
			him = optno;
		break;
	}
}

// A byte of the caller's own: CR, CR LF, CR NUL and a lone LF are one
// Enter each; a NUL on its own is padding on a telnet connection.
static void key(telnet *t, unsigned char c, std::string *keys)
{
	bool aftercr = t->cr;
	t->cr = false;
	if (c == '\r') {
		*keys += tnenter;
		t->cr = true;
	} else if (c == '\n') {
		if (!aftercr)
			*keys += tnenter;
	} else if (c != 0 || t->plain)
		*keys += (char)c;
}

// The byte after an IAC.
static void command(telnet *t, unsigned char c, std::string *keys,
    std::string *reply)
{
	t->state = indata;
	if (c == tniac || c == tnec || c == tnel) {
		t->cr = false;
		*keys += c == tnec ? tnerase : c == tnel ? tnkill : (char)c;
	} else if (c == tnayt) {
		*reply += tnyes;
	} else if (c >= tnwill) {
		t->verb = c;
		t->state = inverb;
	} else if (c == tnsb) {
		t->sblen = 0;
		t->state = insb;
	}
	// Any other command (NOP, GA, a synch's DM, ...) has no reply.
}

void tnfeed(telnet *t, std::string_view in, std::string *keys,
    std::string *reply)
{
	for (char b : in) {
		unsigned char c = (unsigned char)b;
		if (t->plain) {
			key(t, c, keys);
			continue;
		}
		switch (t->state) {
		case indata:
			if (c == tniac)
				t->state = iniac;
			else
				key(t, c, keys);
			break;
		case iniac: command(t, c, keys, reply); break;
		case inverb:
			negotiate(t, t->verb, c, reply);
			t->state = indata;
			break;
		case insb:
			if (c == tniac)
				t->state = insbiac;
			else if (++t->sblen > tnsbmax)
				t->state = insbskip;
			break;
		case insbiac:
			if (c == tnse)
				t->state = indata;
			else if (c == tniac)
				t->state =
				    ++t->sblen > tnsbmax ? insbskip : insb;
			else
				// No IAC SE: the subnegotiation is over, and
				// this is a command of its own.
				command(t, c, keys, reply);
			break;
		case insbskip:
			if (c == tniac)
				t->state = insbskipiac;
			break;
		case insbskipiac:
			if (c == tniac)
				t->state = insbskip;
			else if (c == tnse)
				t->state = indata;
			else
				command(t, c, keys, reply);
			break;
		}
	}
}

std::string tnoutput(const telnet &t, std::string_view text)
{
	if (t.plain)
		return std::string(text);
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); i++) {
		unsigned char c = (unsigned char)text[i];
		out += (char)c;
		if (c == tniac)
			out += (char)c;
		else if (c == '\r' &&
		    (i + 1 == text.size() || text[i + 1] != '\n'))
			out += '\0';
	}
	return out;
}
