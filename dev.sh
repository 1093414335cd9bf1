#!/usr/bin/env bash
# The developer's entry point.
#   ./dev.sh demo    build, then run the door on a sample upload against ddhost
#   ./dev.sh test    build, then run every test
#   ./dev.sh sanitize   every test again, built by clang with ASan and UBSan
#   ./dev.sh fuzz [SECONDS]   each fuzz target for SECONDS (60) from its corpus
#   ./dev.sh format  lay every C and C++ file out as clang-format 14 does
# Missing Debian packages are installed when run as root; otherwise the
# command that installs them is printed. BUILD_DIR (build) is where demo
# and test build; BUILD_TYPE, when set, is the build type to configure it
# with (the default is RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
build=${BUILD_DIR:-$top/build}

# The packages of one kind of work, from packages.txt.
packages() {
	sed -n "s/^$1: *//p" "$top/packages.txt"
}

deps() {
	local missing=() p
	for p in $(packages build) "$@"; do
		dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
	done
	[ ${#missing[@]} -eq 0 ] && return
	if [ "$(id -u)" = 0 ]; then
		apt-get update -qq
		DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
	else
		echo "dev.sh: missing packages; install them with:" >&2
		echo "  sudo apt-get install ${missing[*]}" >&2
		exit 1
	fi
}

# Ninja for a new build directory; one configured before keeps its own
# generator (the README's install configures build/ with CMake's default).
generator() {
	[ -f "$1/CMakeCache.txt" ] || echo "-G Ninja"
}

build() {
	deps "$@"
	cmake -S "$top" -B "$build" $(generator "$build") -DNIMBREL_WERROR=ON \
		${BUILD_TYPE:+-DCMAKE_BUILD_TYPE="$BUILD_TYPE"} >/dev/null
	cmake --build "$build" -j"$(nproc)"
}

demo() {
	build
	local node status=0
	work=$(mktemp -d /tmp/nimbrel-demo-XXXXXX)
	trap 'rm -rf "$work"' EXIT
	# A node of the demo's own: two demos on one machine never meet.
	node=$$

	# A user's upload, and its description extracted as the host does.
	mkdir "$work/src"
	printf 'NIMBREL DEMO UPLOAD v1.0\nA small archive for the demo.\n' >"$work/src/file_id.diz"
	printf 'Read me first.\n' >"$work/src/readme.txt"
	(cd "$work/src" && zip -qq ../upload.zip file_id.diz readme.txt)
	(cd "$work" && BNIMBREL_CHECK="$build/bnimbrel-check" sh "$top/examples/packtmp.sh" upload.zip)
	sed "s#/usr/local/share/nimbrel/#$top/examples/#" examples/nimbrel.cfg >"$work/nimbrel.cfg"

	echo "== What the host saw"
	(cd "$work" && "$build/ddhost" -u user.txt -s 103="Jane Doe" -s 104="Springfield" \
		-s 129=upload.zip "$node" -- "$build/bnimbrel" "$node" nimbrel.cfg) || status=$?
	echo
	echo "== What the user was sent"
	cat "$work/user.txt"
	echo
	echo "== The archive after the door"
	unzip -l "$work/upload.zip"
	echo
	echo "== Its new file_id.diz"
	unzip -p "$work/upload.zip" file_id.diz
	echo
	echo "== Its advertisement"
	unzip -p "$work/upload.zip" 'ad*.txt'
	echo
	echo "== Left in the working directory"
	(cd "$work" && ls -A)
	echo
	echo "door exit status: $status"
}

runtests() {
	build
	ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
}

sanbuild=${SAN_BUILD_DIR:-$top/build-san}

buildsan() {
	deps $(packages sanitize)
	CC=clang CXX=clang++ cmake -S "$top" -B "$sanbuild" $(generator "$sanbuild") -DNIMBREL_WERROR=ON \
		-DNIMBREL_SANITIZE=ON -DNIMBREL_FUZZ=ON >/dev/null
	cmake --build "$sanbuild" -j"$(nproc)"
}

sanitize() {
	buildsan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir "$sanbuild" --output-on-failure -j"$(nproc)" --timeout 900
}

fuzz() {
	local secs=${1:-60} t dir
	buildsan
	for t in $(cd "$top/fuzz" && ls *_fuzz.cc | sed 's/_fuzz\.cc$//'); do
		dir=$(mktemp -d /tmp/nimbrel-fuzz-XXXXXX)
		cp "$top/fuzz/corpus/$t/"* "$dir/"
		# What a target writes of its own goes under $dir.tmp, removed
		# after it whatever happens.
		mkdir "$dir.tmp"
		echo "fuzz: $t for $secs s"
		if ! TMPDIR="$dir.tmp" "$sanbuild/fuzz/${t}_fuzz" -max_total_time="$secs" \
			-print_final_stats=1 -artifact_prefix="$dir/" "$dir" >"$dir.log" 2>&1; then
			rm -rf "$dir.tmp"
			tail -40 "$dir.log"
			echo "fuzz: $t failed; the input is in $dir" >&2
			return 1
		fi
		grep -E '^(stat::number_of_executed_units|#[0-9]+ +DONE)' "$dir.log" | tail -2
		rm -rf "$dir" "$dir.tmp" "$dir.log"
	done
}

# Every tracked C and C++ file laid out by clang-format 14, which
# Style.ClangFormatClean checks.
format() {
	deps
	(cd "$top" && git ls-files -z '*.c' '*.cc' '*.h' '*.hpp' |
		xargs -0 clang-format -i)
}

case "${1:-}" in
demo) demo ;;
test) runtests ;;
sanitize) sanitize ;;
fuzz) fuzz "${2:-60}" ;;
format) format ;;
*)
	echo "usage: ./dev.sh demo|test|sanitize|fuzz [SECONDS]|format" >&2
	exit 2
	;;
esac
