#!/usr/bin/env bash
# dd.hpp compiles cleanly under C++17 and C++20, with g++ and clang, with
# exceptions off, with the warnings door authors often turn on: the C++
# example door stands for a door author's code.
set -euo pipefail
src=$1
for cxx in g++ clang++; do
	command -v "$cxx" >/dev/null || { echo "no $cxx"; exit 1; }
	for std in c++17 c++20; do
		"$cxx" -std="$std" -Wall -Wextra -Wpedantic -Wold-style-cast \
			-Wshadow -Wconversion -Wsign-conversion -Werror -fno-exceptions \
			-fsyntax-only -I "$src/libdd" "$src/examples/trivia.cc"
	done
done
echo "dd.hpp: clean under g++ and clang++, C++17 and C++20"
