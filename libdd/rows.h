// Compile-time proofs of the tables that code, tests and manuals read:
// a table indexed by an enum has one row per value, in the enum's order;
// a table searched by a key has its keys in order, none twice; every row
// has what it needs. Each table states them in a static_assert beside
// it, whose message says in the table's own words what is wrong. C++
// only; not installed.
#ifndef LIBDD_ROWS_H
#define LIBDD_ROWS_H

#include <stddef.h>

// Whether table t holds n rows and row i has the id first + i, where id
// is the member that holds a row's id: a row left out, one too many, or
// one out of place fails.
template <typename Row, size_t N, typename Id>
constexpr bool rowsbyid(const Row (&t)[N], Id Row::*id, size_t n,
    long long first = 0)
{
	if (N != n)
		return false;
	for (size_t i = 0; i < N; i++)
		if ((long long)(t[i].*id) != first + (long long)i)
			return false;
	return true;
}

// Whether key(row) rises from each row of t to the next.
template <typename Row, size_t N, typename Key>
constexpr bool rowsascending(const Row (&t)[N], Key key)
{
	for (size_t i = 1; i < N; i++)
		if (!(key(t[i - 1]) < key(t[i])))
			return false;
	return true;
}

// Whether every row of t has what whole(row) asks of it.
template <typename Row, size_t N, typename Whole>
constexpr bool everyrow(const Row (&t)[N], Whole whole)
{
	for (const Row &r : t)
		if (!whole(r))
			return false;
	return true;
}

#endif
