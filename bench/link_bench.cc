// Requests through libdd against the host emulator, beside the floor: a
// raw 324-byte write and read on the same kind of socket to the same peer.

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "dd.h"
#include "emu.h"

namespace {

// One emulator serving one link for a whole benchmark.
struct session {
	emucfg cfg;
	std::thread t;
	int lfd;
	doorlink *d;
	session()
	{
		cfg.node = "bench" + std::to_string(getpid());
		cfg.strvals[103] = "Jane Doe";
		std::string err;
		lfd = emulisten(cfg, &err);
		if (lfd < 0)
			abort();
		t = std::thread(
		    [this] { emuserve(lfd, cfg, nullptr, nullptr); });
		d = dd_initdoor(cfg.node.c_str());
		if (!d)
			abort();
	}
	~session()
	{
		dd_close(d);
		t.join();
		dd_free(d);
		close(lfd);
		unlink(emupath(cfg.node).c_str());
	}
};

void rawpingpong(benchmark::State &st)
{
	session s;
	doormsg m;
	memset(&m, 0, sizeof m);
	m.command = DD_PAUSE;
	for (auto _ : st) {
		if (write(s.d->sock, &m, sizeof m) != (ssize_t)sizeof m)
			abort();
		size_t got = 0;
		while (got < sizeof m) {
			ssize_t r =
			    read(s.d->sock, (char *)&m + got, sizeof m - got);
			if (r <= 0)
				abort();
			got += (size_t)r;
		}
	}
	st.SetItemsProcessed(st.iterations());
}

void changestatus(benchmark::State &st)
{
	session s;
	for (auto _ : st)
		dd_changestatus(s.d, "Nimbrel: Loading");
	st.SetItemsProcessed(st.iterations());
}

void getstrval(benchmark::State &st)
{
	session s;
	char buf[DD_STRSIZE];
	for (auto _ : st)
		benchmark::DoNotOptimize(dd_getstrval(s.d, buf, 103));
	st.SetItemsProcessed(st.iterations());
}

// 1,000 characters go out as four requests: items are exchanges.
void sendstring1000(benchmark::State &st)
{
	session s;
	std::string text(1000, 'x');
	for (auto _ : st)
		dd_sendstring(s.d, text.c_str());
	st.SetItemsProcessed(st.iterations() * 4);
}

BENCHMARK(rawpingpong)->UseRealTime();
BENCHMARK(changestatus)->UseRealTime();
BENCHMARK(getstrval)->UseRealTime();
BENCHMARK(sendstring1000)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
