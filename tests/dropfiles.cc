/*
 * Builds the text of a drop file in one of seven formats from fixed tables of lines. The chosen
 * table is copied, the edits overwrite lines of the copy, and the first n lines are joined, each
 * followed by eol. The tables are static and const, so the edits of one call never reach the next.
 * Edits are checked against the whole table and applied before the cut, so an edit of a line past
 * n is accepted and just does not show.
 */
#include "dropfiles.h"

#include <stdexcept>
#include <vector>

std::string dropfiletext(dropformat f, const dropedits &set, size_t n,
    const std::string &eol)
{
	static const std::vector<std::string> door32lines = {"2", "7", "38400",
	    "Nimbrel Test BBS v1.0", "42", "Jane Doe", "JD", "100", "57", "1",
	    "3"};
	static const std::vector<std::string> doorsyslines = {"COM0:", "38400",
	    "8", "3", "38400", "Y", "N", "Y", "Y", "Jane Doe",
	    "Springfield, IL", "555-0100", "555-0199", "s3cret", "100", "27",
	    "03-14-24", "3420", "57", "GR", "24", "N", "", "", "12-31-99", "42",
	    "Z", "5", "12", "0", "9999", "01-01-70", "C:\\BBS\\USERS",
	    "C:\\BBS\\MSGS", "Sam Sysop", "JD", "none", "Y", "N", "Y", "7", "0",
	    "03-14-24", "12:34", "09:15", "32768", "0", "120", "340",
	    "A comment", "0", "3"};
	static const std::vector<std::string> dorinfolines =
	    {"Nimbrel Test BBS", "Sam", "Sysop", "COM0", "0 BAUD,N,8,1", "0",
		"JANE", "DOE", "Springfield, IL", "1", "100", "57", "-1"};
	// A later WWIV's 32 lines: the caller on standard input and output,
	// the seconds left as a C double.
	static const std::vector<std::string> chainlines = {"42", "JD",
	    "Jane Doe", "", "33", "F", "120", "03/14/24", "80", "24", "100",
	    "0", "0", "1", "1", "3420.000000", "C:\\WWIV\\GFILES\\",
	    "C:\\WWIV\\DATA\\", "240314.LOG", "38400", "1", "Nimbrel Test BBS",
	    "Sam Sysop", "45240", "180", "340", "5", "1200", "12", "8N1",
	    "38400", "0"};
	// SFDOORS.DAT's 32 lines for a local caller: speed and COM port 0,
	// the password on line 3, ANSI as TRUE.
	static const std::vector<std::string> sfdoorslines = {"42", "Jane Doe",
	    "s3cret", "Jane", "0", "0", "57", "45240", "C:\\SF\\", "TRUE",
	    "100", "5", "12", "60", "45060", "0", "FALSE", "FALSE", "FALSE",
	    "38400", "FALSE", "1", "1", "3", "20", "0", "1048576", "0", "340",
	    "1200", "555-0100", "Springfield, IL"};
	// CALLINFO.BBS's 36 lines: speed code 5 (local), COM0, the password
	// on line 7.
	static const std::vector<std::string> callinfolines = {"Jane Doe", "5",
	    "Springfield, IL", "100", "57", "COLOR", "s3cret", "42", "3",
	    "12:34", "12:34 03/14/24", "ABC", "0", "20", "0", "1024",
	    "555-0100", "03/14/24 12:34", "NOVICE", "Z", "03/10/24", "27", "24",
	    "1234", "5", "12", "8", "LOCAL", "COM0", "01/01/70", "38400",
	    "FALSE", "Normal Connection", "03/14/24 12:34", "3", "1"};
	// DOORFILE.SR's 8 lines: the handle first, the real name last.
	static const std::vector<std::string> doorfilelines = {"JD", "1", "1",
	    "24", "0", "0", "57", "Jane Doe"};
	std::vector<std::string> all;
	switch (f) {
	case dropdoor32: all = door32lines; break;
	case dropdoorsys: all = doorsyslines; break;
	case dropdorinfo: all = dorinfolines; break;
	case dropchain: all = chainlines; break;
	case dropsfdoors: all = sfdoorslines; break;
	case dropcallinfo: all = callinfolines; break;
	case dropdoorfile: all = doorfilelines; break;
	// These two values name no one table, so a test that passes either gets an exception instead
	// of an empty file.
	case dropany:
	case dropformats:
		throw std::invalid_argument("dropfiletext: no such format");
	}
	for (const auto &[line, text] : set) {
		if (line < 1 || (size_t)line > all.size())
			throw std::invalid_argument(
			    "dropfiletext: no line " + std::to_string(line));
		all[(size_t)line - 1] = text;
	}
	std::string s;
	// The default n, SIZE_MAX, gives the whole table and 0 an empty string. For DOOR32.SYS with n
	// = 2 and eol "\n" the result is "2\n7\n".
	for (size_t i = 0; i < n && i < all.size(); i++)
		s += all[i] + eol;
	return s;
}
