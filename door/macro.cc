#include "macro.h"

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
	std::string s(line.substr(0, expandmax));
	bool cut = line.size() > expandmax;
	const std::pair<std::string_view, const char *> macros[] = {
		{"@UN", mb->un}, {"@UL", mb->ul}, {"@FN", mb->fn}, {"@FS", mb->fs},
		{"@NODE", mb->node}, {"@DATE", mb->date}, {"@TIME", mb->time},
		{"@STIM", mb->stim},
	};
	for (const auto &[name, value] : macros)
		expand(s, name, value, &cut);
	// A line cut short still ends the way it did.
	if (cut) {
		std::string_view end = lineend(line);
		if (s.ends_with(end))
			s.resize(s.size() - end.size());
		if (s.size() > expandmax - end.size())
			s.resize(expandmax - end.size());
		s += end;
	}
	return s;
}

int parse(std::string &line, std::string_view name, std::string_view value)
{
	bool cut = false;
	return expand(line, name, value, &cut);
}

// parse, noting in *cut when the line grew past expandmax and was cut.
static int expand(std::string &line, std::string_view name,
    std::string_view value, bool *cut)
{
	int found = 0;
	std::string out;
	size_t i = 0;
	size_t size = line.size();
	// Output only grows: once past expandmax the line is cut for certain.
	while (i < size && out.size() <= expandmax) {
		if (line.compare(i, name.size(), name) != 0) {
			out += line[i++];
			continue;
		}
		found = 1;
		i += name.size();
		int width = -1;
		int left = 0;
		if (i + 2 < size && (line[i] == '<' || line[i] == '>')) {
			width = str2toi(&line[i + 1]);
			left = line[i] == '<';
		}
		if (width >= 0) {
			out += outfield(value, width, left);
			i += 3;
		} else {
			out += value;
		}
	}
	if (out.size() > expandmax) {
		out.resize(expandmax);
		*cut = true;
	}
	line = std::move(out);
	return found;
}

std::string outfield(std::string_view value, int width, int left)
{
	size_t w = width < 0 ? 0 : (size_t)width;
	if (value.size() >= w)
		return std::string(value.substr(0, w));
	std::string pad(w - value.size(), ' ');
	return left ? std::string(value) + pad : pad + std::string(value);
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
