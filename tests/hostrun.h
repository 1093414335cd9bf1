// A host's view of one upload for end-to-end tests: a working directory
// with a real zip and its extracted description, the sysop's configuration
// and templates elsewhere, and the built door run against the emulator.
#ifndef TESTS_HOSTRUN_H
#define TESTS_HOSTRUN_H

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

struct hostrun : ::testing::Test {
	using sv = std::vector<std::string>;
	tmpdir dir;
	tmpdir etc; // the sysop's configuration and templates
	emucfg host;
	std::string upload = "up.zip";
	// The configuration, section by section.
	std::string pattern = "ad.txt";
	sv intro = {"Hi @UN<10|\n"}, arctext = {"arc @FN\n"},
	   diztext = {"diz @FS\n"};
	sv adfiles, dizlines = {"+ @UN on node @NODE +\n"};
	sv log;
	size_t units = 0; // for tests that count what they wrote

	// Back to a fresh upload and the default configuration.
	void reset()
	{
		for (const std::string &d : {dir.path, etc.path}) {
			chmod(d.c_str(), 0700);
			for (const auto &e :
			    std::filesystem::directory_iterator(d))
				std::filesystem::remove_all(e.path());
		}
		host = emucfg();
		upload = "up.zip";
		pattern = "ad.txt";
		intro = {"Hi @UN<10|\n"};
		arctext = {"arc @FN\n"};
		diztext = {"diz @FS\n"};
		dizlines = {"+ @UN on node @NODE +\n"};
		units = 0;
		SetUp();
	}

	void SetUp() override
	{
		host.node = uniquenode();
		host.strvals[103] = "Jane Doe";
		host.strvals[104] = "Springfield";
		zipin(upload);
		mkdir((dir / ".packtmp").c_str(), 0755);
		writefile(dir / ".packtmp/file_id.diz", "ORIGINAL\n");
		writefile(etc / "ad.txt",
		    "@UN|@UL|@FN|@FS|@NODE>03|@DATE|@TIME|@STIM\n");
		adfiles = {etc / "ad.txt"};
	}
	// Makes an upload named name: file_id.diz and readme.txt.
	void zipin(const std::string &name)
	{
		writefile(dir / "file_id.diz", "ORIGINAL\n");
		writefile(dir / "readme.txt", "readme\n");
		runopts o;
		o.dir = dir.path;
		runcmd({"/usr/bin/zip", "-qq", "./" + name, "file_id.diz",
			   "readme.txt"},
		    o);
		unlink((dir / "file_id.diz").c_str());
		unlink((dir / "readme.txt").c_str());
	}
	// Makes the upload anew from files (name and bytes, names may hold
	// folders), by running tool (zip's options and its archive argument
	// stand at "ARCHIVE"; the files are named after it) in a folder of
	// their own, then extracts its description as the host's hook does.
	void makeupload(const std::vector<std::pair<std::string, std::string>>
			    &files,
	    std::vector<std::string> tool = {"/usr/bin/zip", "-qq", "ARCHIVE"})
	{
		std::string src = etc / "src";
		std::filesystem::remove_all(src);
		std::vector<std::string> argv;
		for (std::string &a : tool)
			argv.push_back(a == "ARCHIVE" ? zip() : a);
		for (const auto &[name, bytes] : files) {
			std::filesystem::create_directories(
			    std::filesystem::path(src + "/" + name)
				.parent_path());
			writefile(src + "/" + name, bytes);
			argv.push_back(name);
		}
		unlink(zip().c_str());
		runopts o;
		o.dir = src;
		ASSERT_EQ(runcmd(argv, o).status, 0);
		hook();
	}
	// The host's step before the door: examples/packtmp.sh.
	void hook() { hookrun({}); }
	// The hook as a host runs it, with o's limits.
	runresult hookrun(runopts o)
	{
		o.dir = dir.path;
		o.env.push_back("BNIMBREL_CHECK=" BNIMBREL_CHECK);
		return runcmd({"/bin/sh",
				  std::string(NIMBREL_SOURCE) +
				      "/examples/packtmp.sh",
				  upload},
		    o);
	}
	// The upload is named name instead.
	void rename(const std::string &name)
	{
		zipin(name);
		unlink(zip().c_str());
		upload = name;
	}
	void writeconfig()
	{
		std::string c = "yes\nyes\n" + pattern + "\nfree\n";
		for (const sv *s :
		    {&intro, &arctext, &diztext, &adfiles, &dizlines}) {
			for (const std::string &l : *s)
				c += l + (s == &adfiles ? "\n" : "");
			c += "~\n";
		}
		writefile(etc / "nimbrel.cfg", c);
	}
	runresult run(const runopts &extra = {})
	{
		if (host.strvals.find(129) == host.strvals.end())
			host.strvals[129] = upload;
		// Looked at, not opened: a test may have put a FIFO there.
		struct stat st;
		if (lstat((etc / "nimbrel.cfg").c_str(), &st) < 0)
			writeconfig();
		emuthread emu(host);
		chmod(emupath(host.node).c_str(),
		    0777); // for a door run as nobody
		runopts o = extra;
		o.dir = dir.path;
		runresult r = rundoor({host.node, etc / "nimbrel.cfg"}, o);
		log = emu.transcript();
		return r;
	}
	std::string zip() { return dir / upload; }
	// The working directory holds only what the host put there.
	bool clean()
	{
		sv want = {".packtmp", upload};
		std::sort(want.begin(), want.end());
		return listdir(dir.path) == want;
	}
};

#endif
