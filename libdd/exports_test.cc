// What the library exports follows dd.h: the shared library's symbols,
// the package's symbols file and the manuals' entries.

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue.h"
#include "testutil.h"

namespace {

using ::testing::HasSubstr;

using names = std::set<std::string>;

std::string source(const std::string &file)
{
	return readfile(std::string(NIMBREL_SOURCE) + "/" + file);
}

std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> v;
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);)
		v.push_back(l);
	return v;
}

// The names that dd.h gives DD_API: its functions and its one global.
names declared()
{
	names n;
	std::regex fn("([A-Za-z_]+)\\("), var("([A-Za-z_]+);");
	for (const std::string &l : lines(source("libdd/dd.h"))) {
		std::smatch m;
		if (l.rfind("DD_API ", 0) == 0 &&
		    (std::regex_search(l, m, fn) ||
			std::regex_search(l, m, var)))
			n.insert(m[1]);
	}
	return n;
}

// The words of a that b lacks, for a message.
std::string lacking(const names &a, const names &b)
{
	std::string s;
	for (const std::string &x : a)
		if (!b.count(x))
			s += " " + x;
	return s;
}

TEST(Exports, TheSymbolsFileListsWhatTheLibraryExports)
{
	runresult nm =
	    runcmd({"/usr/bin/nm", "-D", "--defined-only", LIBDD_SHARED});
	ASSERT_EQ(nm.status, 0);
	names exported;
	for (const std::string &l : lines(nm.out)) {
		std::istringstream w(l);
		std::string addr, kind, name;
		if (!(w >> addr >> kind >> name))
			continue;
#ifdef NIMBREL_SANITIZED
		// The typeinfo of the function types that the sanitizer's
		// checks of indirect calls compare.
		if (name.rfind("_ZTI", 0) == 0 || name.rfind("_ZTS", 0) == 0)
			continue;
#endif
		exported.insert(name);
	}
	names listed;
	for (const std::string &l : lines(source("debian/libdd1.symbols")))
		if (l.rfind(" ", 0) == 0)
			listed.insert(l.substr(1, l.find('@') - 1));
	EXPECT_EQ(lacking(exported, listed), "")
	    << "exported, not in debian/libdd1.symbols";
	EXPECT_EQ(lacking(listed, exported), "")
	    << "in debian/libdd1.symbols, not exported";
	EXPECT_EQ(lacking(declared(), exported), "") << "declared, not built";
	EXPECT_EQ(lacking(exported, declared()), "")
	    << "exported, not declared DD_API";
}

// libdd(3) has an entry for every function of dd.h, and the entry of a
// numbered request's function names its number.
TEST(Exports, TheManualHasAnEntryForEveryFunction)
{
	std::vector<std::string> page = lines(source("doc/libdd.3"));
	auto entry = [&](const std::string &name) {
		std::regex head("^\\.BI? \"?[^(]*[ *]" + name + "\\(");
		for (size_t i = 0; i < page.size(); i++) {
			if (!std::regex_search(page[i], head))
				continue;
			std::string text;
			for (size_t k = i + 1;
			     k < page.size() && page[k].rfind(".TP", 0) != 0 &&
			     page[k].rfind(".S", 0) != 0;
			     k++)
				text += page[k] + "\n";
			return text;
		}
		return std::string("(none)");
	};
	for (const std::string &name : declared()) {
		if (name == "__confdatas")
			continue; // told with the functions that fill it
		SCOPED_TRACE(name);
		EXPECT_NE(entry(name), "(none)");
	}
	for (const dd_reqinfo &r : dd_catalogue) {
		SCOPED_TRACE(r.name);
		EXPECT_THAT(entry(std::string("dd_") + r.name),
		    HasSubstr("Request " + std::to_string(r.code)));
	}
}

// dd.hpp(3) names the member of every numbered request.
TEST(Exports, TheCppManualNamesEveryRequestsMember)
{
	std::string page = source("doc/dd.hpp.3");
	size_t from = page.find("is a member of the same name");
	ASSERT_NE(from, std::string::npos);
	std::string list = page.substr(from, page.find(".PP", from) - from);
	for (const dd_reqinfo &r : dd_catalogue) {
		SCOPED_TRACE(r.name);
		std::regex word(
		    std::string("(^|[^a-z_])(dd_)?") + r.name + "($|[^a-z_])");
		EXPECT_TRUE(std::regex_search(list, word)) << list;
	}
}

} // namespace
