#include "macro.h"

#include <algorithm>

static int expand(std::string &line, std::string_view name,
    std::string_view value, bool *cut);

static std::string_view lineend(std::string_view s)
{
	if (s.ends_with("\r\n"))
		return "\r\n";
	if (s.ends_with("\n"))
		return "\n";
	return "";
}

std::string pstr(std::string_view line, const macroblock *mb)
{
	// Every macro begins with "@": most lines have none.
	if (line.size() <= expandmax &&
	    line.find('@') == std::string_view::npos)
		return std::string(line);
	std::string s(line.substr(0, expandmax));
	bool cut = line.size() > expandmax;
	const std::pair<std::string_view, const char *> macros[] = {
	    {"@UN", mb->un},
	    {"@UL", mb->ul},
	    {"@FN", mb->fn},
	    {"@FS", mb->fs},
	    {"@NODE", mb->node},
	    {"@DATE", mb->date},
	    {"@TIME", mb->time},
	    {"@STIM", mb->stim},
	};
	for (const auto &[name, value] : macros)
		expand(s, name, value, &cut);
	// A line cut short still ends the way it did.
	if (cut) {
		std::string_view end = lineend(line);
		size_t keep = s.size() - (s.ends_with(end) ? end.size() : 0);
		s.erase(std::min(keep, expandmax - end.size()));
		s.append(end.data(), end.size());
	}
	return s;
}

int parse(std::string &line, std::string_view name, std::string_view value)
{
	bool cut = false;
	return expand(line, name, value, &cut);
}

// value fitted into width characters, appended to out.
static void appendfield(std::string &out, std::string_view value, size_t width,
    int left)
{
	if (value.size() >= width) {
		out.append(value.substr(0, width));
		return;
	}
	if (!left)
		out.append(width - value.size(), ' ');
	out.append(value);
	if (left)
		out.append(width - value.size(), ' ');
}

// parse, noting in *cut when the line grew past expandmax and was cut.
static int expand(std::string &line, std::string_view name,
    std::string_view value, bool *cut)
{
	size_t at = line.find(name);
	if (at == std::string::npos)
		return 0;
	std::string out;
	out.reserve(line.size() + value.size());
	size_t i = 0;
	size_t size = line.size();
	// Output only grows: once past expandmax the line is cut for certain.
	while (at != std::string::npos && out.size() <= expandmax) {
		out.append(line, i, at - i);
		i = at + name.size();
		int width = -1;
		if (i + 2 < size && (line[i] == '<' || line[i] == '>'))
			width = str2toi(&line[i + 1]);
		if (width >= 0) {
			appendfield(out, value, (size_t)width, line[i] == '<');
			i += 3;
		} else {
			out.append(value);
		}
		at = line.find(name, i);
	}
	if (out.size() <= expandmax)
		out.append(line, i, std::string::npos);
	if (out.size() > expandmax) {
		out.resize(expandmax);
		*cut = true;
	}
	line = std::move(out);
	return 1;
}

std::string outfield(std::string_view value, int width, int left)
{
	std::string out;
	appendfield(out, value, width < 0 ? 0 : (size_t)width, left);
	return out;
}

int str2toi(const char *s)
{
	int a = char2int(s[0]);
	if (a < 0)
		return -1;
	int b = char2int(s[1]);
	if (b < 0)
		return -1;
	return a * 10 + b;
}

int char2int(char c)
{
	return c >= '0' && c <= '9' ? c - '0' : -1;
}
