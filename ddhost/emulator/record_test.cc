#include "record.h"

#include <string.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io.h"

namespace {

// A record read back: each request with its line, and what its answer
// sets.
TEST(Record, ReadsRequestsAnswersAndTheirLines)
{
	std::vector<recstep> steps;
	std::string err;
	ASSERT_TRUE(recread("# a comment\n"
			    "> prompt data1=30 data2=0 str=\"Name? \"\n"
			    "< str=\"Jane \\\"JD\\\" Doe\" data1=0x79\n"
			    "\n"
			    "> hotkey data1=0\n"
			    "< short 10 ldata=-5\n"
			    "> close\n"
			    "< closed\n"
			    "> pause\n"
			    "<\n",
	    &steps, &err))
	    << err;
	ASSERT_EQ(steps.size(), 4u);
	EXPECT_EQ(steps[0].request, "prompt data1=30 data2=0 str=\"Name? \"");
	EXPECT_EQ(steps[0].line, 2);
	EXPECT_EQ(steps[0].answer.len, 324);
	EXPECT_TRUE(steps[0].answer.fields.hasstr);
	EXPECT_EQ(steps[0].answer.fields.str, "Jane \"JD\" Doe");
	EXPECT_TRUE(steps[0].answer.fields.hasdata1);
	EXPECT_EQ(steps[0].answer.fields.data1, 121);
	EXPECT_FALSE(steps[0].answer.fields.hasdata2);
	EXPECT_EQ(steps[1].line, 5);
	EXPECT_EQ(steps[1].answer.len, 10);
	EXPECT_EQ(steps[1].answer.fields.ldata, -5);
	EXPECT_EQ(steps[2].answer.len, 0);
	EXPECT_EQ(steps[3].answer.len, 324);
	EXPECT_FALSE(steps[3].answer.fields.hasstr);
}

// An answer line's text as ddhost writes it, a lone double quote escaped
// inside it, and a short answer of any length from 0 to 324 bytes.
TEST(Record, AnswerLinesAsWritten)
{
	struct {
		std::string line;
		int len;
		std::string str;
	} rows[] = {
	    {"< str=\"a 5\\\" floppy\"", 324, "a 5\" floppy"},
	    {"< str=\"\\\"\"", 324, "\""},
	    {"< short 0", 0, ""},
	    {"< short 1 str=\"x\"", 1, "x"},
	    {"< short 324", 324, ""},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.line);
		std::vector<recstep> steps;
		std::string err;
		ASSERT_TRUE(recread("> pause\n" + r.line + "\n", &steps, &err))
		    << err;
		ASSERT_EQ(steps.size(), 1u);
		EXPECT_EQ(steps[0].answer.len, r.len);
		EXPECT_EQ(steps[0].answer.fields.str, r.str);
	}
}

// An expected request matches word for word; a field marked "=*" takes
// any value and one marked "~" a value its glob matches, each only in the
// field it names.
TEST(Record, ExpectedRequestsAndTheirMarks)
{
	const std::string got = "prompt data1=30 data2=0 str=\"Name? \"";
	struct {
		std::string expected;
		bool matches;
	} rows[] = {
	    {got, true},
	    {"prompt data1=30 data2=0 str=*", true},
	    {"prompt data1=* data2=0 str=*", true},
	    {"prompt data1=30 data2=0 str~\"Na*\"", true},
	    {"prompt data1=30 data2=0 str~\"Ag*\"", false},
	    {"prompt data1=30 data2=0 str=\"Age? \"", false},
	    {"prompt data=* data2=0 str=*", false},
	    {"prompt data1=30 data=* str=*", false},
	    {"prompt data1=30 data2=0", false},
	    {"prompt data1=30 data2=0 str=* data1=*", false},
	    {"hotkey data1=30 data2=0 str=*", false},
	};
	for (auto &r : rows)
		EXPECT_EQ(recmatch(r.expected, got), r.matches) << r.expected;
}

// A line that is not one of a record is refused at its own line, with
// what was expected there: never taken, never blamed on the next.
TEST(Record, AFaultIsNamedAtItsLine)
{
	struct {
		const char *text, *err;
	} rows[] = {
	    {"> pause\n<\n> close\n< sdr=\"Jane\"\n",
		"line 4: fields are data1, data2, ldata and str, not \"sdr\""},
	    {"> pause\n< str=Jane\n",
		"line 2: str: expected a text in double quotes, not \"Jane\""},
	    {"> pause\n< data1=2147483648\n",
		"line 2: data1: bad number \"2147483648\""},
	    {"> pause\n< data1\n",
		"line 2: expected NAME=VALUE, not \"data1\""},
	    {"> pause\n< short 325\n",
		"line 2: short: expected a byte count from 0 to 324"},
	    {"> pause\n> close\n<\n", "line 2: expected \"< \" and the answer"},
	    {"< data1=1\n", "line 1: expected \"> \" and a request"},
	    {"> pause\n<\nclose\n", "line 3: expected \"> \" and a request"},
	    {"> pause\n<\n# the end\n> close\n",
		"line 4: the request has no answer line"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(dd_quote(r.text));
		std::vector<recstep> steps;
		std::string err;
		EXPECT_FALSE(recread(r.text, &steps, &err));
		EXPECT_EQ(err, r.err);
	}
}

// What a session writes, read back, gives the answers it recorded.
TEST(Record, WhatIsWrittenReadsBack)
{
	emurequest asked = {};
	asked.req.command = DD_PROMPT;
	asked.req.data1 = 30;
	strcpy(asked.req.str, "Name? ");
	asked.answer = asked.req;
	strcpy(asked.answer.str, "Jane \"JD\"\\n");
	asked.answered = 324;
	emurequest cut = asked;
	cut.req.command = DD_HOTKEY;
	cut.answer = cut.req;
	cut.answer.data1 = 'y';
	cut.answered = 12;
	emurequest closed = asked;
	closed.answered = 0;
	std::string text = recwrite({asked, cut, closed});
	EXPECT_THAT(text,
	    ::testing::EndsWith("> prompt data1=30 data2=0 str=\"Name? \"\n"
				"< str=\"Jane \\\"JD\\\"\\\\n\"\n"
				"> hotkey data1=30\n"
				"< short 12 data1=121\n"
				"> prompt data1=30 data2=0 str=\"Name? \"\n"
				"< closed\n"));
	std::vector<recstep> steps;
	std::string err;
	ASSERT_TRUE(recread(text, &steps, &err)) << err;
	ASSERT_EQ(steps.size(), 3u);
	EXPECT_EQ(steps[0].answer.fields.str, "Jane \"JD\"\\n");
	EXPECT_FALSE(steps[0].answer.fields.hasdata1);
	EXPECT_EQ(steps[1].answer.len, 12);
	EXPECT_EQ(steps[1].answer.fields.data1, 'y');
	EXPECT_EQ(steps[2].answer.len, 0);
}

} // namespace
