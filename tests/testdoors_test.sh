#!/usr/bin/env bash
# testdoors_test.sh SOURCE DOOR...: every door the build makes for the
# tests is run by one. A door reaches the tests as the macro of its
# upper-case name (hello: HELLO); one whose macro no test source uses, or
# a program of tests/ that is not among the doors, is named.
set -u
src=$1
shift
status=0
for door in "$@"; do
	macro=$(printf %s "$door" | tr a-z A-Z)
	if ! grep -rqw --include='*_test.cc' "$macro" "$src"; then
		echo "the test door $door is built, but no test runs it ($macro)"
		status=1
	fi
done
for prog in "$src"/tests/*.c; do
	name=$(basename "$prog" .c)
	case " $* " in
	*" $name "*) ;;
	*)
		echo "tests/$name.c is not among the test doors of tests/CMakeLists.txt"
		status=1
		;;
	esac
done
exit $status
