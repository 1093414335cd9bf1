/*
 * Expands macros in a line by running parse once for each table entry, each pass working on the
 * output of the one before. parse fits a value with outfield when two digits follow "<" or ">",
 * and inserts it whole otherwise. pstr carries one cut flag through the passes and restores the
 * line end last.
 */
#include "macro.h"

#include <string.h>

#include <algorithm>

static std::string_view lineend(std::string_view s)
{
	if (s.ends_with("\r\n"))
		return "\r\n";
	if (s.ends_with("\n"))
		return "\n";
	return "";
}

// The value of macro m in mb: its slot's text up to the terminator.
static std::string_view macrovalue(const macroblock *mb, const macrodef &m)
{
	const char *slot = (const char *)mb + m.at;
	return std::string_view(slot, strnlen(slot, m.size));
}

std::string pstr(std::string_view line, const macroblock *mb)
{
	// Every macro begins with "@": most lines have none.
	if (line.size() <= expandmax &&
	    line.find('@') == std::string_view::npos)
		return std::string(line);
	std::string s(line.substr(0, expandmax));
	bool cut = line.size() > expandmax;
	for (const macrodef &m : macros)
		parse(s, m.name, macrovalue(mb, m), &cut);
	// A line cut short still ends the way it did.
	if (cut) {
		std::string_view end = lineend(line);
		// Drops a line end that survived, so it is not doubled, and makes room: for CR LF at most
		// 65534 characters stay.
		size_t keep = s.size() - (s.ends_with(end) ? end.size() : 0);
		s.erase(std::min(keep, expandmax - end.size()));
		s.append(end.data(), end.size());
	}
	return s;
}

int parse(std::string &line, std::string_view name, std::string_view value,
    bool *cut)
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
		// Both digits must lie inside the line: in "@UN<6" i is 3 and i + 2 equals the size 5, so
		// "<6" stays as text.
		if (i + 2 < size && (line[i] == '<' || line[i] == '>'))
			width = str2toi(&line[i + 1]);
		if (width >= 0) {
			out += outfield(value, (size_t)width, line[i] == '<');
			i += 3;
		} else {
			out.append(value);
		}
		// Searches the old line, so an inserted value holding the same name is not expanded again.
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

std::string outfield(std::string_view value, size_t width, bool left)
{
	if (value.size() >= width)
		return std::string(value.substr(0, width));
	std::string pad(width - value.size(), ' ');
	return left ? std::string(value) + pad : pad + std::string(value);
}

int str2toi(const char *s)
{
	// A non-digit here returns before s[1] is read.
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
