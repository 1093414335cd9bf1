// doorstat: runs a command N times and reports, for the command's own
// process alone (its children, such as zip, excluded), the median wall
// time, CPU time (user + system) and peak resident set size; and the CPU
// time of the command with its children (all_ms), what it costs the
// machine.
//
//   doorstat [--prepare SHELLCOMMAND] N COMMAND [ARG...]
//
// With --prepare, /bin/sh runs SHELLCOMMAND before each run, untimed (the
// archive put back as uploaded, say).
//
// CPU time is read from /proc/PID/schedstat while the ended process is
// still unreaped; the peak is the process's VmHWM, sampled until it ends.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

static double now()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static long hwmkb(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(f, line))
		if (line.rfind("VmHWM:", 0) == 0)
			return atol(line.c_str() + 6);
	return -1;
}

// Time on the CPU in seconds: the first field of schedstat, in ns, which
// the kernel keeps per task (the door has one thread), children apart.
static double cpu(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
	double ns = -1;
	f >> ns;
	return ns / 1e9;
}

static double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

int main(int argc, char **argv)
{
	const char *prepare = nullptr;
	if (argc > 2 && strcmp(argv[1], "--prepare") == 0) {
		prepare = argv[2];
		argc -= 2;
		argv += 2;
	}
	if (argc < 3) {
		fputs("usage: doorstat [--prepare SHELLCOMMAND] N COMMAND "
		      "[ARG...]\n",
		    stderr);
		return 2;
	}
	int n = atoi(argv[1]);
	std::vector<double> walls, cpus, alls, peaks;
	for (int i = 0; i < n; i++) {
		if (prepare) {
			pid_t p = fork();
			if (p == 0) {
				execl("/bin/sh", "sh", "-c", prepare,
				    (char *)nullptr);
				_exit(127);
			}
			int st;
			if (waitpid(p, &st, 0) != p || st != 0) {
				fprintf(stderr, "doorstat: %s failed\n",
				    prepare);
				return 1;
			}
		}
		double t0 = now();
		pid_t pid = fork();
		if (pid == 0) {
			int null = open("/dev/null", O_WRONLY);
			dup2(null, 1);
			execvp(argv[2], argv + 2);
			_exit(127);
		}
		long peak = 0;
		siginfo_t si;
		for (;;) {
			long h = hwmkb(pid);
			if (h > peak)
				peak = h;
			memset(&si, 0, sizeof si);
			if (waitid(P_PID, (id_t)pid, &si,
				WEXITED | WNOWAIT | WNOHANG) == 0 &&
			    si.si_pid == pid)
				break;
			usleep(200);
		}
		double wall = now() - t0;
		double c = cpu(pid);
		// Its own and that of every child it waited for.
		struct rusage ru = {};
		wait4(pid, nullptr, 0, &ru);
		double all = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 +
		    ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
		walls.push_back(wall);
		cpus.push_back(c);
		alls.push_back(all);
		peaks.push_back((double)peak);
	}
	printf("wall_ms %.3f cpu_ms %.3f all_ms %.3f peak_kb %.0f\n",
	    median(walls) * 1e3, median(cpus) * 1e3, median(alls) * 1e3,
	    *std::max_element(peaks.begin(), peaks.end()));
	return 0;
}
