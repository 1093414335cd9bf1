// The caller's bytes through the telnet decoder and a prompt's line
// editor: however the bytes are cut into reads, the keys, the answers and
// the line are the same, and none of them grows past what came in.

#include <stddef.h>

#include <string>
#include <string_view>

#include "lineedit.h"
#include "telnet.h"

static void check(bool ok)
{
	if (!ok)
		__builtin_trap();
}

struct run {
	std::string keys, reply, echo, text;
	bool done;
};

// The bytes in reads of the given size, then the keys typed at a prompt.
static run decode(std::string_view in, bool plain, size_t piece, int most)
{
	run r;
	telnet t;
	tnstart(&t, plain ? tnplain : tnnegotiate, &r.reply);
	for (size_t i = 0; i < in.size(); i += piece)
		tnfeed(&t, in.substr(i, piece), &r.keys, &r.reply);
	lineedit e;
	lestart(&e, most, true);
	std::string_view keys = r.keys;
	while (!keys.empty() && !e.done)
		keys.remove_prefix(lefeed(&e, keys.substr(0, piece), &r.echo));
	r.text = e.text;
	r.done = e.done;
	check(e.text.size() <= e.most && e.most <= 299);
	return r;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size < 2)
		return 0;
	bool plain = data[0] & 1;
	size_t piece = 1 + data[0] / 2 % 16;
	int most = data[1] - 8;
	std::string_view in((const char *)data + 2, size - 2);

	run whole = decode(in, plain, in.size() + 1, most);
	run cut = decode(in, plain, piece, most);
	check(whole.keys == cut.keys && whole.reply == cut.reply);
	check(whole.text == cut.text && whole.echo == cut.echo &&
	    whole.done == cut.done);
	check(whole.keys.size() <= in.size());
	// The opening, and at most one answer per command that came in: an
	// option's three bytes, or Are You There's line for its two.
	check(whole.reply.size() <=
	    6 + (sizeof tnyes - 1) * (in.size() / 2) + in.size());
	if (plain)
		check(whole.reply.empty());
	else
		check(whole.keys.find('\0') == std::string::npos);
	// "\b \b" is the longest echo of a key.
	check(whole.echo.size() <= 4 * whole.keys.size());
	return 0;
}
