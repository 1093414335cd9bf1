/*
 * Runs the door requests against a scripted peer and checks both directions: the exact bytes that
 * go out, and the result the caller gets with and without an answer. catalogue() holds one row per
 * request; a session first fills the link's record with answerrec(), so a row needs to state only
 * what its request changes in that record. One test sends every row over a real link, another
 * compares the rows with the library's own request table without sending anything. The remaining
 * tests cover 16-bit pairs and texts that are too long.
 */
#include "dd.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "catalogue.h"
#include "testutil.h"

namespace {

// The host's answer to every request: distinct bytes in every field.
doormsg answerrec()
{
	doormsg a;
	// The fill has no zero byte, so behind the terminator of a text the old bytes stay visible,
	// and a request that cleared or overran more than it should would differ from its row.
	memset(&a, 0x5a, sizeof a);
	// No row sends this command, so a row that failed to set its own would not be taken for any
	// code in the walk below.
	a.command = 0x7777;
	a.spare1 = 0xabcd;
	a.data1 = 0x00050007; // pairs: low 16 bits 7
	a.data2 = 0x00090003; // pairs: low 16 bits 3
	a.spare2 = 0x11223344;
	// Needs more than 32 bits: a result cut to an int would come back as 5.
	a.ldata = (1LL << 32) + 5;
	strcpy(a.str, "answer text");
	return a;
}

// Both the call and the edit start from the same record, answerrec(), so the values in a row have
// to differ from the ones there. A request that set data1 to 0x00050007 would look as if it had
// not touched the field.
struct request {
	const char *name;
	std::function<int64_t(doorlink *)> call;
	std::function<void(doormsg &)>
	    sets;           // the request as sent, from the previous answer
	int64_t answered;   // result from answerrec()
	// With no answer the record stays as the request left it. So hotkey gives back the 42 it sent,
	// while findusername, which does not set data1, gives the 0x00050007 of the warm-up answer.
	int64_t unanswered; // result when the host closes instead
};

// Shared by the prompt and getstrval rows, and sized for the longest text dd_gettext() can write:
// 299 characters and the terminator.
char buf[300];

// Each request's own record: the previous answer with the request's
// command and fields.
std::vector<request> catalogue()
{
	// Copies the terminator and nothing behind it, as dd_puttext() does: "ask" over "answer text"
	// leaves "er text" after the zero.
	auto text = [](doormsg &m, const char *t) {
		memcpy(m.str, t, strlen(t) + 1);
	};
	auto cmd = [](int c) {
		return [c](doormsg &m) { m.command = (uint16_t)c; };
	};
	doormsg a = answerrec();
	const int64_t d1 = a.data1;
	const int64_t xr = DD_MSGSIZE; // the exchange's result, answered
	// The edits that use text capture by value because the rows outlive this function's locals; a
	// capture by reference would dangle.
	return {
	    {"close", [](doorlink *d) { return dd_close(d); }, cmd(1), xr, 0},
	    {"sendstring", [](doorlink *d) { return dd_sendstring(d, "hi"); },
		[](doormsg &m) {
			m.command = 2;
			// The last piece of a sendstring is padded with zeros to the end of the field, unlike
			// the other texts, which leave the old bytes behind their terminator.
			memset(m.str, 0, 300);
			strcpy(m.str, "hi");
		},
		xr, 0},
	    {"prompt",
		[](doorlink *d) {
			// The sign reports what became of the buffer: positive when it holds the answer's
			// text, negative when it still reads "ask", 0 for anything else. Unanswered, the 8
			// sent in data1 therefore shows as -8.
			strcpy(buf, "ask");
			int r = dd_prompt(d, buf, 8, 9);
			return strcmp(buf, "answer text") == 0 ? r
			    : strcmp(buf, "ask") == 0          ? -r
							       : 0;
		},
		[=](doormsg &m) {
			m.command = 3;
			text(m, "ask");
			m.data1 = 8;
			m.data2 = 9;
		},
		d1, -8},
	    {"hotkey", [](doorlink *d) { return dd_hotkey(d, 42); },
		[](doormsg &m) {
			m.command = 4;
			m.data1 = 42;
		},
		d1, 42},
	    {"typefile", [](doorlink *d) { return dd_typefile(d, "f.ans", 3); },
		[=](doormsg &m) {
			m.command = 5;
			text(m, "f.ans");
			m.data1 = 3;
		},
		d1, 3},
	    {"flagsingle",
		[](doorlink *d) { return dd_flagsingle(d, "x.zip", 4); },
		[=](doormsg &m) {
			m.command = 6;
			text(m, "x.zip");
			m.data1 = 4;
		},
		d1, 4},
	    {"findusername",
		[](doorlink *d) { return dd_findusername(d, "Jane"); },
		[=](doormsg &m) {
			m.command = 7;
			text(m, "Jane");
		},
		d1, d1},
	    {"system", [](doorlink *d) { return dd_system(d, "ls", 5); },
		[=](doormsg &m) {
			m.command = 8;
			text(m, "ls");
			m.data1 = 5;
		},
		1, 1},
	    {"docmd", [](doorlink *d) { return dd_docmd(d, "G"); },
		[=](doormsg &m) {
			m.command = 9;
			text(m, "G");
		},
		1, 1},
	    {"writelog", [](doorlink *d) { return dd_writelog(d, "log"); },
		[=](doormsg &m) {
			m.command = 10;
			text(m, "log");
		},
		1, 1},
	    {"changestatus",
		[](doorlink *d) { return dd_changestatus(d, "st"); },
		[=](doormsg &m) {
			m.command = 11;
			text(m, "st");
		},
		1, 1},
	    {"pause", [](doorlink *d) { return dd_pause(d); }, cmd(12), xr, 0},
	    {"joinconf", [](doorlink *d) { return dd_joinconf(d, 6, 7); },
		[](doormsg &m) {
			m.command = 13;
			m.data1 = 6;
			m.data2 = 7;
		},
		d1, 6},
	    {"isfreedl", [](doorlink *d) { return dd_isfreedl(d, "a"); },
		[=](doormsg &m) {
			m.command = 14;
			text(m, "a");
		},
		d1, d1},
	    {"flagfile", [](doorlink *d) { return dd_flagfile(d, "b", 2); },
		[=](doormsg &m) {
			m.command = 15;
			text(m, "b");
			m.data1 = 2;
		},
		d1, 2},
	    {"getlprs",
		[](doorlink *d) {
			// The pair is folded into one number, first times 100000 plus second, so that both
			// 16-bit halves can be told apart: 7 and 3 give 700003. The starting 1, 1 shows
			// whether the call wrote the pair at all.
			dd_pair p = {1, 1};
			dd_getlprs(d, &p);
			return p.first * 100000 + p.second;
		},
		cmd(16), 7 * 100000 + 3, 7 * 100000 + 3},
	    {"setlprs",
		[](doorlink *d) {
			dd_pair p = {1, 65535};
			return dd_setlprs(d, &p);
		},
		[](doormsg &m) {
			m.command = 17;
			m.data1 = 1;
			m.data2 = 65535;
		},
		xr, 0},
	    {"isconfaccess", [](doorlink *d) { return dd_isconfaccess(d, 11); },
		[](doormsg &m) {
			m.command = 18;
			m.data1 = 11;
		},
		d1, 11},
	    {"isanybasestagged",
		[](doorlink *d) { return dd_isanybasestagged(d, 12); },
		[](doormsg &m) {
			m.command = 19;
			m.data1 = 12;
		},
		d1, 12},
	    {"isconftagged", [](doorlink *d) { return dd_isconftagged(d, 13); },
		[](doormsg &m) {
			m.command = 20;
			m.data1 = 13;
		},
		d1, 13},
	    {"isbasetagged",
		[](doorlink *d) { return dd_isbasetagged(d, 14, 15); },
		[](doormsg &m) {
			m.command = 21;
			m.data1 = 14;
			m.data2 = 15;
		},
		d1, 14},
	    {"getmprs",
		[](doorlink *d) {
			// This pair lies the other way round in the record: first comes from data2 and second
			// from data1, so the same answer gives 3 and 7 here.
			dd_pair p = {1, 1};
			dd_getmprs(d, &p);
			return p.first * 100000 + p.second;
		},
		cmd(22), 3 * 100000 + 7, 3 * 100000 + 7},
	    {"setmprs",
		[](doorlink *d) {
			dd_pair p = {1, 2};
			return dd_setmprs(d, &p);
		},
		[](doormsg &m) {
			m.command = 23;
			m.data1 = 2;
			m.data2 = 1;
		},
		xr, 0},
	    {"changemsgbase",
		[](doorlink *d) { return dd_changemsgbase(d, 16, 17); },
		[](doormsg &m) {
			m.command = 24;
			m.data1 = 16;
			m.data2 = 17;
		},
		d1, 16},
	    {"sendfiles", [](doorlink *d) { return dd_sendfiles(d, "s"); },
		[=](doormsg &m) {
			m.command = 25;
			text(m, "s");
		},
		xr, 0},
	    {"getfiles", [](doorlink *d) { return dd_getfiles(d, "g"); },
		[=](doormsg &m) {
			m.command = 26;
			text(m, "g");
		},
		xr, 0},
	    {"fileattach", [](doorlink *d) { return dd_fileattach(d); },
		cmd(27), 1, 1},
	    {"unflagfile", [](doorlink *d) { return dd_unflagfile(d, "u"); },
		[=](doormsg &m) {
			m.command = 28;
			text(m, "u");
		},
		d1, d1},
	    {"findfilestolist",
		[](doorlink *d) {
			return dd_findfilestolist(d,
			    std::string(48, 'f').c_str(), "second");
		},
		[=](doormsg &m) {
			m.command = 29;
			text(m, std::string(48, 'f').c_str());
			// 48 characters are the longest first text that is accepted. Its terminator lands at
			// offset 48, offset 49 keeps its old byte, and the second text starts at 50, here six
			// characters and a terminator.
			memcpy(m.str + 50, "second", 7);
		},
		d1, d1},
	    {"isfiletagged",
		[](doorlink *d) { return dd_isfiletagged(d, "t"); },
		[=](doormsg &m) {
			m.command = 30;
			text(m, "t");
		},
		d1, d1},
	    {"dumpfilestofile",
		[](doorlink *d) { return dd_dumpfilestofile(d, "o"); },
		[=](doormsg &m) {
			m.command = 31;
			text(m, "o");
		},
		d1, d1},
	    {"getstrval",
		[](doorlink *d) {
			// The code is cut to 16 bits on its way out, so 0x10000 + 300 is sent as 300.
			// Unanswered, the text is still found, because the warm-up answer left it in the
			// record.
			dd_getstrval(d, buf, 0x10000 + 300);
			return strcmp(buf, "answer text") == 0;
		},
		[](doormsg &m) {
			m.command = 300;
			m.data1 = 0;
		},
		1, 1},
	    {"setstrval", [](doorlink *d) { return dd_setstrval(d, "v", 301); },
		[=](doormsg &m) {
			m.command = 301;
			m.data1 = 1;
			text(m, "v");
		},
		xr, 0},
	    {"getintval", [](doorlink *d) { return dd_getintval(d, 302); },
		[](doormsg &m) {
			m.command = 302;
			m.data1 = 0;
		},
		d1, 0},
	    {"setintval", [](doorlink *d) { return dd_setintval(d, 303, 42); },
		[](doormsg &m) {
			m.command = 303;
			m.data1 = 1;
			m.data2 = 42;
		},
		xr, 0},
	    {"getlintval", [](doorlink *d) { return dd_getlintval(d, 304); },
		[](doormsg &m) {
			m.command = 304;
			m.data1 = 0;
		},
		(1LL << 32) + 5, (1LL << 32) + 5},
	    {"setlintval",
		[](doorlink *d) {
			return dd_setlintval(d, 305, (1LL << 32) + 9);
		},
		[](doormsg &m) {
			m.command = 305;
			m.data1 = 1;
			m.ldata = (1LL << 32) + 9;
		},
		xr, 0},
	};
}

// Opens a link whose host answers the first request (a warm-up that fills
// the record with answerrec()) and then either answers everything or
// closes at the second request.
struct session : peerlink {
	explicit session(bool answers)
	    : peerlink([answers](const doormsg &, int n) {
		      // Requests are counted from 1, and an empty answer makes the host close. The warm-up
		      // has to be answered in either case, or the record would not hold the bytes the rows
		      // build on.
		      return n == 1 || answers ? bytes(answerrec())
					       : std::string();
	      })
	{
		dd_pause(d);
	}
};

TEST(Requests, EveryRequestOnTheWire)
{
	for (const request &r : catalogue()) {
		SCOPED_TRACE(r.name);
		doormsg want = answerrec();
		r.sets(want);
		{
			session s(true);
			EXPECT_EQ(r.call(s.d), r.answered);
			s.finish();
			// The warm-up is the first of the two records, so each row must cost exactly one
			// exchange. Comparing the whole record also catches a field that the request should
			// have left alone.
			ASSERT_EQ(s.peer.got.size(), 2u);
			EXPECT_EQ(bytes(s.peer.got[1]), bytes(want));
		}
		{
			session s(false);
			EXPECT_EQ(r.call(s.d), r.unanswered);
		}
	}
	// Together with the walk over the codes below, the count keeps the table full: a new numbered
	// request without a row makes it fail.
	EXPECT_EQ(catalogue().size(), DD_LASTREQUEST + 6u)
	    << "the numbered requests and six value requests";
}

// Walked by code, from the first numbered request to the last: each has
// its row above, named as the library's table names it, changing the
// fields the table lists and returning what it says.
TEST(Requests, EveryCodeHasItsRowAndMatchesTheTable)
{
	std::vector<request> rows = catalogue();
	const doormsg a = answerrec();
	for (int code = DD_CLOSE; code <= DD_LASTREQUEST; code++) {
		SCOPED_TRACE(code);
		const dd_reqinfo *info = dd_findrequest(code);
		ASSERT_NE(info, nullptr);
		const request *row = nullptr;
		doormsg m;
		for (const request &r : rows) {
			// Each row gets a fresh copy, or the edits of the rows tried before would count as
			// changes of this one. After the break m still holds the matching row's record, which
			// the checks below read.
			m = a;
			r.sets(m);
			if (m.command == code) {
				row = &r;
				break;
			}
		}
		ASSERT_NE(row, nullptr) << "no row sends " << info->name;
		EXPECT_STREQ(row->name, info->name);

		// What the request changes in the record the previous answer
		// left, against what the table says it fills.
		enum { ldata = 16 };
		// The ldata bit must stay apart from the library's field flags, since all of them are
		// combined here. It is never put into listed, so a numbered request that touched ldata
		// would fail.
		int changed = (m.data1 != a.data1 ? dd_fdata1 : 0) |
		    (m.data2 != a.data2 ? dd_fdata2 : 0) |
		    (m.ldata != a.ldata ? ldata : 0) |
		    (memcmp(m.str, a.str, DD_STRSIZE) ? dd_fstr : 0);
		int listed = info->fields & (dd_fdata1 | dd_fdata2);
		// Both texts lie in str, so a second text counts as a change of str here; whether the part
		// from dd_str2at on really changed is checked separately below.
		if (info->fields & (dd_fstr | dd_fstr2))
			listed |= dd_fstr;
		EXPECT_EQ(changed, listed);
		if (info->fields & dd_fstr2) {
			EXPECT_NE(memcmp(m.str + dd_str2at, a.str + dd_str2at,
				      DD_STRSIZE - dd_str2at),
			    0);
		}

		switch (info->returns) {
		case dd_rdata1:
		// Only the answered result is fixed for these: without an answer it depends on whether the
		// request set data1 itself.
		case dd_rkey: EXPECT_EQ(row->answered, a.data1); break;
		case dd_rexchange:
			EXPECT_EQ(row->answered, DD_MSGSIZE);
			EXPECT_EQ(row->unanswered, 0);
			break;
		case dd_rone:
			EXPECT_EQ(row->answered, 1);
			EXPECT_EQ(row->unanswered, 1);
			break;
		case dd_rpair: break; // the pair's own value, in its row
		}
	}
}

TEST(Requests, PairsAreWidenedAndCut)
{
	peerlink l([](const doormsg &m, int) {
		doormsg a = m;
		a.data1 = 65537;
		a.data2 = -1;
		return bytes(a);
	});
	dd_pair p = {65535, 0};
	// Sent swapped: second, 0, goes out in data1 and first, 65535, in data2, where it must arrive
	// as a positive number.
	dd_setmprs(l.d, &p);
	dd_getlprs(l.d, &p);
	// 65537 is 0x10001, whose low 16 bits are 1; the low 16 bits of -1 are 65535.
	EXPECT_EQ(p.first, 1);
	EXPECT_EQ(p.second, 65535);
	l.finish();
	EXPECT_EQ(l.peer.got[0].data1, 0);
	EXPECT_EQ(l.peer.got[0].data2, 65535); // not -1
}

TEST(Requests, FindfilestolistRefusesLongFirstText)
{
	peerlink l([](const doormsg &m, int) { return bytes(m); });
	doormsg before = l.d->msg;
	// One character over the limit: the call returns 0, leaves the record as it was and sends
	// nothing, which is why the host counts a single request at the end.
	EXPECT_EQ(dd_findfilestolist(l.d, std::string(49, 'x').c_str(), "b"),
	    0);
	EXPECT_EQ(bytes(l.d->msg), bytes(before));
	// A second text too long for the record is cut at its end.
	std::string longtext(400, 'y');
	dd_findfilestolist(l.d, "a", longtext.c_str());
	l.finish();
	ASSERT_EQ(l.peer.got.size(), 1u);
	// From offset 50 the 300-byte field has 250 bytes left, which makes 249 characters and the
	// terminator.
	EXPECT_EQ(std::string(l.peer.got[0].str + 50), std::string(249, 'y'));
}

TEST(Requests, LongTextsAreCutNotOverrun)
{
	peerlink l([](const doormsg &m, int) { return bytes(m); });
	std::string longtext(1000, 'z');
	// Two requests that fill the text field by different calls; of the 1000 characters each must
	// send the first 299 and a terminator.
	dd_typefile(l.d, longtext.c_str(), 1);
	dd_setstrval(l.d, longtext.c_str(), 500);
	l.finish();
	ASSERT_EQ(l.peer.got.size(), 2u);
	for (const doormsg &m : l.peer.got)
		EXPECT_EQ(std::string(m.str), std::string(299, 'z'));
}

} // namespace
