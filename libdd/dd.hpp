// dd.hpp: the door library for C++ doors, on dd.h alone.
//
// Header-only, so the C library stays the only ABI; C++17 or later, with
// or without exceptions. A dd::link opens the node's link and releases it
// when it goes; texts go in and come out as std::string_view and
// std::string, so no caller sizes a buffer; every request gives a
// dd::reply, which says whether the host answered.
//
//     dd::link door(argv[1]);
//     if (!door)
//             return 1;
//     door.status("My door");
//     std::string name = door.getstr(dd::value::username).value;
//     door.send("Hello, " + name + "!\r\n");
//     return door.close().answered() ? 0 : 1;
//
// Texts stop at a NUL byte and are cut to the record as in dd.h (299
// characters; send() alone sends longer text, in pieces).
#ifndef LIBDD_DD_HPP
#define LIBDD_DD_HPP

#include <errno.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

#include "dd.h"

namespace dd {

// Host value codes that doors commonly read; any other code may be given
// as a plain int.
enum class value : int {
	username = 103, // the user's name
	location = 104, // the user's location
	uploaded = 129, // the file just uploaded: its name or path
};

// The two 16-bit numbers of requests 16, 17, 22 and 23.
using pair = dd_pair;

// What a request gave, and whether the host answered it: exchange is
// writedm's result (324 whole, fewer for a short answer, 0 when the host
// closed the link, -1 on an error). For an unanswered request value is
// what dd.h returns then.
template <class T> struct reply {
	T value;
	int exchange;
	bool answered() const { return exchange == DD_MSGSIZE; }
	explicit operator bool() const { return answered(); }
};

template <> struct reply<void> {
	int exchange;
	bool answered() const { return exchange == DD_MSGSIZE; }
	explicit operator bool() const { return answered(); }
};

// The answer to a prompt: the host's data1 and the text typed.
struct typed {
	int data1;
	std::string text;
};

// The open link of one node; move-only. It releases the handle and the
// socket when it goes, without a close request: send that with close().
// A link that is not open (empty, failed, moved from) sends nothing: each
// request gives exchange -1 and the value of an unanswered request.
class link {
      public:
	link() = default;
	// Opens the link for node; on failure the link is empty and error()
	// tells why (errno of dd_initdoor).
	explicit link(std::string_view node)
	{
		std::string n(node);
		d_.reset(dd_initdoor(n.c_str()));
		err_ = d_ ? 0 : errno;
	}

	bool ok() const { return d_ != nullptr; }
	explicit operator bool() const { return ok(); }
	int error() const { return err_; }
	// The C handle, for anything dd.h offers directly.
	doorlink *get() const { return d_.get(); }

	// Request 1: tells the host the door is done.
	reply<void> close() { return {d_ ? dd_close(d_.get()) : -1}; }
	// Request 2: text of any length to the user.
	reply<void> send(std::string_view text)
	{
		return {dd_sendstring(h(), terminated(text).c_str())};
	}
	// Request 11: the node's status text.
	reply<void> status(std::string_view text)
	{
		dd_changestatus(h(), terminated(text).c_str());
		return {dd_lastexchange()};
	}

	// Request 3: shows question and returns what the user typed; a and b
	// go in data1 and data2 as the host defines them.
	reply<typed> prompt(std::string_view question, int a, int b)
	{
		char buf[DD_STRSIZE];
		puttext(buf, question);
		int r = dd_prompt(h(), buf, a, b);
		return {{r, buf}, dd_lastexchange()};
	}
	reply<int> hotkey(int n) { return last(dd_hotkey(h(), n)); }
	reply<int> typefile(std::string_view file, int n)
	{
		return last(dd_typefile(h(), terminated(file).c_str(), n));
	}
	reply<int> flagsingle(std::string_view file, int n)
	{
		return last(dd_flagsingle(h(), terminated(file).c_str(), n));
	}
	reply<int> findusername(std::string_view name)
	{
		return last(dd_findusername(h(), terminated(name).c_str()));
	}
	reply<void> system(std::string_view command, int n)
	{
		dd_system(h(), terminated(command).c_str(), n);
		return {dd_lastexchange()};
	}
	reply<void> docmd(std::string_view command)
	{
		dd_docmd(h(), terminated(command).c_str());
		return {dd_lastexchange()};
	}
	reply<void> writelog(std::string_view line)
	{
		dd_writelog(h(), terminated(line).c_str());
		return {dd_lastexchange()};
	}
	reply<void> pause() { return {dd_pause(h())}; }
	reply<int> joinconf(int a, int b)
	{
		return last(dd_joinconf(h(), a, b));
	}
	reply<int> isfreedl(std::string_view file)
	{
		return last(dd_isfreedl(h(), terminated(file).c_str()));
	}
	reply<int> flagfile(std::string_view file, int n)
	{
		return last(dd_flagfile(h(), terminated(file).c_str(), n));
	}
	reply<pair> getlprs()
	{
		pair p = {0, 0};
		dd_getlprs(h(), &p);
		return {p, dd_lastexchange()};
	}
	reply<void> setlprs(pair p) { return {dd_setlprs(h(), &p)}; }
	reply<int> isconfaccess(int conf)
	{
		return last(dd_isconfaccess(h(), conf));
	}
	reply<int> isanybasestagged(int conf)
	{
		return last(dd_isanybasestagged(h(), conf));
	}
	reply<int> isconftagged(int conf)
	{
		return last(dd_isconftagged(h(), conf));
	}
	reply<int> isbasetagged(int conf, int base)
	{
		return last(dd_isbasetagged(h(), conf, base));
	}
	reply<pair> getmprs()
	{
		pair p = {0, 0};
		dd_getmprs(h(), &p);
		return {p, dd_lastexchange()};
	}
	reply<void> setmprs(pair p) { return {dd_setmprs(h(), &p)}; }
	reply<int> changemsgbase(int conf, int base)
	{
		return last(dd_changemsgbase(h(), conf, base));
	}
	reply<void> sendfiles(std::string_view files)
	{
		return {dd_sendfiles(h(), terminated(files).c_str())};
	}
	reply<void> getfiles(std::string_view files)
	{
		return {dd_getfiles(h(), terminated(files).c_str())};
	}
	reply<void> fileattach()
	{
		dd_fileattach(h());
		return {dd_lastexchange()};
	}
	reply<int> unflagfile(std::string_view file)
	{
		return last(dd_unflagfile(h(), terminated(file).c_str()));
	}
	// Request 29: a first text of more than DD_FINDMAX characters is
	// refused: nothing is sent, and the reply has exchange -1 and value 0.
	reply<int> findfilestolist(std::string_view first,
	    std::string_view second)
	{
		if (first.size() > DD_FINDMAX)
			return {0, -1};
		return last(dd_findfilestolist(h(), terminated(first).c_str(),
		    terminated(second).c_str()));
	}
	reply<int> isfiletagged(std::string_view file)
	{
		return last(dd_isfiletagged(h(), terminated(file).c_str()));
	}
	reply<int> dumpfilestofile(std::string_view file)
	{
		return last(dd_dumpfilestofile(h(), terminated(file).c_str()));
	}

	// Value requests: the host's values by code.
	reply<std::string> getstr(int code)
	{
		char buf[DD_STRSIZE];
		dd_getstrval(h(), buf, code);
		int x = dd_lastexchange();
		// Unanswered, the record's earlier text would come back: an
		// empty text is clearer.
		return {x == DD_MSGSIZE ? buf : "", x};
	}
	reply<std::string> getstr(value v)
	{
		return getstr(static_cast<int>(v));
	}
	reply<void> setstr(int code, std::string_view text)
	{
		return {dd_setstrval(h(), terminated(text).c_str(), code)};
	}
	reply<int> getint(int code) { return last(dd_getintval(h(), code)); }
	reply<void> setint(int code, int v)
	{
		return {dd_setintval(h(), code, v)};
	}
	reply<int64_t> getlint(int code)
	{
		int64_t v = dd_getlintval(h(), code);
		return {v, dd_lastexchange()};
	}
	reply<void> setlint(int code, int64_t v)
	{
		return {dd_setlintval(h(), code, v)};
	}

      private:
	struct freelink {
		void operator()(doorlink *d) const { dd_free(d); }
	};
	// Owns the handle: released, with its socket, when the link goes or
	// another is moved into it.
	std::unique_ptr<doorlink, freelink> d_;
	int err_ = 0;

	// The handle a request goes to. A link that is not open has none:
	// its requests go to a fresh record with no socket, so nothing is
	// sent and each gives what dd.h gives unanswered, exchange -1.
	doorlink *h() const
	{
		if (d_)
			return d_.get();
		static thread_local doorlink none;
		none = doorlink();
		none.sock = -1;
		return &none;
	}
	// A NUL-terminated copy, for dd.h.
	static std::string terminated(std::string_view s)
	{
		return std::string(s);
	}
	static void puttext(char *buf, std::string_view s)
	{
		size_t n = s.size() < DD_STRMAX ? s.size() : DD_STRMAX;
		s.copy(buf, n);
		buf[n] = '\0';
	}
	static reply<int> last(int v) { return {v, dd_lastexchange()}; }
};

// The host's data files (see dd.h): a conference's or a message base's
// 300-byte record, or nullptr; the next number of the shared counter.
inline const unsigned char *conference(int conf)
{
	return dd_getconf(conf);
}
inline const unsigned char *msgbase(int conf, int base)
{
	return dd_getbase(conf, base);
}
inline int fidounique()
{
	return dd_getfidounique();
}

} // namespace dd

#endif
