#include "macro.h"

std::string pstr(std::string_view line, const macroblock *mb)
{
	std::string s(line.substr(0, expandmax));
	parse(s, "@UN", mb->un);
	parse(s, "@UL", mb->ul);
	parse(s, "@FN", mb->fn);
	parse(s, "@FS", mb->fs);
	parse(s, "@NODE", mb->node);
	parse(s, "@DATE", mb->date);
	parse(s, "@TIME", mb->time);
	parse(s, "@STIM", mb->stim);
	return s;
}

int parse(std::string &line, std::string_view name, std::string_view value)
{
	int found = 0;
	std::string out;
	size_t i = 0;
	size_t size = line.size();
	while (i < size && out.size() < expandmax) {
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
	if (out.size() > expandmax)
		out.resize(expandmax);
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
